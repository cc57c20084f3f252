// kvhost proxy: makes the proxies the live window plays for footage larger than its views.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "media/proxy.h"
#include "options.h"
#include "progress.h"
#include "proxies.h"
#include "verb_steps.h"
#include "verbs.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kvhost {

// Makes one pass over the project's clips, in order. Every clip that gets through adds exactly one
// entry to `proxies`, so the entries line up with `project.clips` when the list comes in empty; it
// is appended to, not cleared, while `missing` starts again at 0. A false return stops at the clip
// that failed, leaving the entries of the clips before it.
bool prepareProxies(const sim::ProjectSpec &project, const std::string &projectPath, bool make,
                    std::FILE *report, std::vector<ClipProxy> &proxies, int &missing,
                    std::string &problem) {
  const std::string folder = sim::proxyFolder(projectPath);
  missing = 0;
#ifdef _WIN32
  ProgressLine progress(false, stderr);
#else
  // Asks about stderr, where the line is drawn, because stdout may be redirected on its own;
  // stdoutIsTerminal() would answer for the wrong stream.
  ProgressLine progress(isatty(fileno(stderr)) != 0, stderr);
#endif
  for (const sim::ClipSpec &c : project.clips) {
    ClipProxy p{c.name, c.media, {}};
    // A clip without a footage file has nothing to plan, but still gets its entry, with an empty
    // proxy.
    if (c.media.empty()) {
      proxies.push_back(p);
      continue;
    }
    sim::ProxyPlan plan;
    // A source that cannot be planned ends the whole run, even when nothing is to be made.
    if (!sim::planProxy(folder, c.media, plan, problem)) {
      return false;
    }
    const std::string size =
        std::to_string(plan.sourceWidth) + "x" + std::to_string(plan.sourceHeight);
    if (!plan.wanted) {
      if (report != nullptr) {
        std::fprintf(report, "%s: %s, %s: plays as it is\n", c.name.c_str(), c.media.c_str(),
                     size.c_str());
      }
      proxies.push_back(p);
      continue;
    }
    const std::string small = std::to_string(plan.width) + "x" + std::to_string(plan.height);
    if (plan.current) {
      if (report != nullptr) {
        std::fprintf(report, "%s: %s, %s: proxy %s (%s) is up to date\n", c.name.c_str(),
                     c.media.c_str(), size.c_str(), plan.path.c_str(), small.c_str());
      }
      p.proxy = plan.path;
      proxies.push_back(p);
      continue;
    }
    // Without `make` the clip is only counted: its empty proxy leaves the caller to decide what to
    // do about it, and no report line is written.
    if (!make) {
      ++missing;
      proxies.push_back(p);
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // No percentage equals -1, so the first call draws the bar even at 0 %.
    int shown = -1;
    const bool made = sim::makeProxy(
        c.media, plan,
        [&](double done) {
          // Cut down to a whole percent, and the line is redrawn only when that changes, however
          // often the callback runs. At 0.376 it is 37 %, and 37 / 5 gives 7 '#' and 13 '.' of the
          // 20 places. `done` has to stay within 0 to 1, as both counts are cast to size_t.
          const int percent = static_cast<int>(done * 100);
          if (percent != shown) {
            shown = percent;
            const int bar = percent / 5;
            progress.show("proxy of " + c.name + " [" + std::string(static_cast<size_t>(bar), '#') +
                          std::string(static_cast<size_t>(20 - bar), '.') + "] " +
                          std::to_string(percent) + " %");
          }
        },
        problem);
    // Cleared before the result is looked at, so that neither the report line nor the caller's
    // error lands on the remains of the bar.
    progress.clear();
    if (!made) {
      return false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (report != nullptr) {
      std::fprintf(report, "%s: %s, %s: made proxy %s (%s) in %.1f s\n", c.name.c_str(),
                   c.media.c_str(), size.c_str(), plan.path.c_str(), small.c_str(), seconds);
    }
    p.proxy = plan.path;
    proxies.push_back(p);
  }
  return true;
}

} // namespace kvhost

namespace {

const char kProxySynopsis[] =
    "usage: kvhost proxy --project FILE\n"
    "\n"
    "Makes the proxies that kvhost live plays for the project's footage clips larger than its\n"
    "camera views show (at most 480x360): Motion JPEG copies with the source's frames, the same\n"
    "count at the same times, in the folder NAME.proxies beside the project file. A proxy is\n"
    "made again when its source changes (size, time or its head); up-to-date ones are kept.\n"
    "Renders, exports and kvhost edit always read the original files. Prints a line a clip.\n"
    "\n";

const char kProxyTail[] = "\nExit status: 0 done, 1 a proxy could not be made, 2 bad options "
                          "or files.\n";

const std::vector<kvhost::OptionDef> kProxyOptions = {
    {"--project", "FILE", "the project file (JSON) whose footage gets proxies", false, "a file"},
};

} // namespace

// Bad options, an unreadable project file and one that does not parse all leave through
// usageError; once the project is read, a failure, unreadable footage included, returns
// kExitFailure.
int runProxyVerb(int argc, char **argv) {
  kvhost::ParsedOptions args;
  std::string problem;
  bool done = false;
  if (!kvhost::parseVerbOptions(argc, argv, kProxyOptions, "proxy", kProxySynopsis, kProxyTail,
                                args, done, problem))
    return kvhost::usageError("proxy", problem);
  if (done)
    return 0;
  const std::string path = args.value("--project");
  // An option that was not given reads as the empty fallback of value().
  if (path.empty()) {
    return kvhost::usageError("proxy", "--project FILE is needed");
  }
  std::string text;
  if (!kvhost::readVerbText(path, text, problem))
    return kvhost::usageError("proxy", problem);
  sim::ProjectSpec project;
  // Only ProjectError counts as a bad file here; any other exception goes on to the handlers in
  // main.
  try {
    project = sim::parseProject(text, path);
  } catch (const sim::ProjectError &e) {
    return kvhost::usageError("proxy", e.what());
  }
  std::vector<kvhost::ClipProxy> proxies;
  // Stays 0 in this verb: with `make` true, prepareProxies never reaches the branch that counts.
  int missing = 0;
  if (!kvhost::prepareProxies(project, path, true, stdout, proxies, missing, problem)) {
    kvhost::printError("proxy", problem);
    return kExitFailure;
  }
  return 0;
}

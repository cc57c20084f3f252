/*
 * Carries a verb from its command line to its saved results: parsing and help, bounded reads,
 * folders, then the checks and files that follow a session. Failing steps fill error and return
 * false without printing, so the caller can hand the text to usageError or treat it otherwise. The
 * questions about unused lines and snapshots go to the script behind sim::script(). Since
 * unusedScriptLine also writes into the session's report, it has to run before writeReport saves
 * that report.
 */
#include "verb_steps.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "media/input_file.h"
#include "media/output_file.h"
#include "session/session.h"
#include "verbs.h"

namespace kvhost {

int usageError(const char *verb, const std::string &message) {
  printError(verb, message);
  return kExitUsage;
}

// True means only that parsing succeeded: the caller must look at done next, since after --help
// the text is already printed and the verb has nothing left to run.
bool parseVerbOptions(int argc, char **argv, const std::vector<OptionDef> &defs, const char *verb,
                      const char *synopsis, const char *tail, ParsedOptions &args, bool &done,
                      std::string &error) {
  done = false;
  if (!parseOptions(argc, argv, defs, verb, args, error))
    return false;
  if (args.help) {
    std::fputs(synopsis, stdout);
    std::fputs(describeOptions(defs).c_str(), stdout);
    std::fputs(tail, stdout);
    done = true;
  }
  return true;
}

bool readVerbText(const std::string &path, std::string &text, std::string &error) {
  std::string reason;
  if (!sim::readBoundedFile(path, sim::kMostTextBytes, text, reason)) {
    error = path + ": cannot be read: " + reason;
    return false;
  }
  return true;
}

void dropSnapshots(std::vector<sim::Action> &script) {
  std::erase_if(script, [](const sim::Action &a) { return a.kind == sim::ActionKind::Snapshot; });
}

bool prepareFolders(const std::string &out, std::string &home, const std::string &below,
                    std::string &error) {
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    error = out + ": cannot be created";
    return false;
  }
  if (home.empty()) {
    // Counts up from 0 so that an earlier run's home is not reused: with kvhost-home-0 and
    // kvhost-home-1 present, home becomes kvhost-home-2.
    for (int n = 0;; ++n) {
      const std::filesystem::path candidate =
          std::filesystem::path(out) / ("kvhost-home-" + std::to_string(n));
      if (!std::filesystem::exists(candidate, ec)) {
        home = candidate.string();
        break;
      }
    }
  }
  std::filesystem::create_directories(std::filesystem::path(home) / below, ec);
  if (ec) {
    error = home + ": cannot be created";
    return false;
  }
  return true;
}

std::string unusedScriptLine(sim::SessionResult &session) {
  // Lines the session never reached are a fault of the script, found only by running it.
  if (session.failed)
    return "";
  const auto a = sim::script().firstUnused();
  if (!a)
    return "";
  const std::string line = sim::script().unusedMessage(*a);
  session.report["error"] = line;
  return line;
}

std::vector<std::string> sessionPictures(const sim::SessionResult &session) {
  std::vector<std::string> pictures = session.pictures;
  // The search also covers names added by this loop, so a repeated snapshot is listed once:
  // pictures a, b with snapshots b, c, c give a, b, c.
  for (const std::string &snapshot : sim::script().snapshots()) {
    if (std::find(pictures.begin(), pictures.end(), snapshot) == pictures.end())
      pictures.push_back(snapshot);
  }
  return pictures;
}

bool writeTextFile(const std::string &path, const std::string &text, std::string &error) {
  return sim::writeWholeFile(path, text, error);
}

bool writeReport(const std::string &path, const nlohmann::json &report, std::string &error) {
  return writeTextFile(path, report.dump(2) + "\n", error);
}

} // namespace kvhost

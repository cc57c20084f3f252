// kvhost live: the multicam editor in a window of the desktop, cut by a person in real time.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "edit_run.h"
#include "live/live_user.h"
#include "options.h"
#include "plugin.h"
#include "verb_steps.h"
#include "verbs.h"
#include "world/world.h"

namespace {

const char kLiveAbout[] =
    "Opens the multicam editor of the plug-in in a window and lets you cut the project's four\n"
    "cameras as they play in real time. Click the gadgets and the camera views as in the host;\n"
    "keys: 1-4 the cameras, space play/pause, s stop, Return OK, Escape cancel or close, F2 a\n"
    "snapshot of the screen into --out. In the clip list: arrows, Return, Escape or the mouse;\n"
    "in a question: Return yes, Escape no. The strip at the bottom shows the timecode, the\n"
    "current camera and the frames dropped. Closing the window asks the editor to close.\n"
    "When the editor ends, kvhost prints the session as kvhost edit does. With no project: the\n"
    "built-in demo project. Needs a display (DISPLAY or WAYLAND_DISPLAY).\n"
    "\n";

std::string liveSynopsis() {
  return "usage: kvhost live [--project FILE] [--home DIR] [--out DIR] [--report FILE]\n"
         "                   [--record-script FILE] [--plugin PATH]\n" +
         kvhost::exportSynopsis(19) + "\n" + kLiveAbout;
}

// A session the program ends in the middle of (the display's library exits when the connection
// to the display breaks): what the person did until then is still written, to be replayed.
struct Unfinished {
  const live::LiveUser *person = nullptr;
  std::string recordPath;
};
Unfinished unfinished;

void keepUnfinished() {
  if (unfinished.person == nullptr) {
    return;
  }
  std::string error;
  if (unfinished.recordPath.empty()) {
    kvhost::printError("live", "the program ended before the session did");
  } else if (kvhost::writeTextFile(unfinished.recordPath, unfinished.person->recorder().text(),
                                   error)) {
    kvhost::printError("live", "the program ended before the session did; what was done until "
                               "then is recorded in " +
                                   unfinished.recordPath);
  } else {
    kvhost::printError("live", "the program ended before the session did, and " + error);
  }
}

// The exports' options follow --record-script.
std::vector<kvhost::OptionDef> liveOptions() {
  std::vector<kvhost::OptionDef> options = {
      {"--project", "FILE", "the project (JSON); default: the demo project", false, "a file"},
      {"--home", "DIR",
       "the host's home folder VZHOME (default: a fresh folder kvhost-home-N under --out)", false,
       "a folder"},
      {"--out", "DIR",
       "where the pictures go: editor.png, timeline.png and the F2 snapshots\n"
       "(default: kvhost-out)",
       false, "a folder"},
      {"--report", "FILE", "writes the session's report (JSON)", false, "a file"},
      {"--record-script", "FILE",
       "writes what you did as a kvhost script, with the frames of playback between\n"
       "the actions as waits: kvhost edit --script FILE replays it to the same result",
       false, "a file"},
      {"--plugin", "PATH", "the plug-in (default: op_kvartet beside kvhost)", false, "a path"},
  };
  const std::vector<kvhost::OptionDef> exports = kvhost::exportOptions();
  options.insert(options.end() - 1, exports.begin(), exports.end());
  return options;
}

void printFigures(const live::LiveFigures &f) {
  std::printf("\nLive window: %lld frames of playback shown, %lld dropped",
              static_cast<long long>(f.presented), static_cast<long long>(f.dropped));
  if (f.keys > 0) {
    std::printf("; %d camera key%s, cut at most %d frame%s after the one on screen", f.keys,
                f.keys == 1 ? "" : "s", f.worstLatency, f.worstLatency == 1 ? "" : "s");
  }
  std::printf("\n");
  if (f.lost > 0) {
    // The editor missed frames it was told of: a replay, which misses none, may cut elsewhere.
    std::printf("The editor's queue was full: %zu messages lost; the recorded script may not "
                "replay to the same result\n",
                f.lost);
  }
}

} // namespace

int runLiveVerb(int argc, char **argv) {
  kvhost::ParsedOptions args;
  std::string error;
  const std::vector<kvhost::OptionDef> defs = liveOptions();
  if (!kvhost::parseOptions(argc, argv, defs, "live", args, error)) {
    kvhost::printError("live", error);
    return kExitUsage;
  }
  if (args.help) {
    std::fputs(liveSynopsis().c_str(), stdout);
    std::fputs(kvhost::describeOptions(defs).c_str(), stdout);
    return 0;
  }
  if (!live::LiveWindow::displayAvailable()) {
    kvhost::printError("live", "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are "
                               "not set); kvhost edit --script FILE runs a session without one");
    return kExitFailure;
  }
  kvhost::EditRun run;
  run.verb = "live";
  run.pluginPath = args.value("--plugin", kvhost::defaultPluginPath());
  run.projectPath = args.value("--project");
  run.out = args.value("--out", "kvhost-out");
  run.reportPath = args.value("--report");
  run.home = args.value("--home");
  if (!kvhost::resultFilesOf(args, run.resultFiles, error))
    return kvhost::usageError("live", error);
  run.realtime = true;
  const std::string recordPath = args.value("--record-script");
  sim::SessionOptions options;
  std::string projectText = kvhost::kDemoProject;
  if (!run.projectPath.empty()) {
    if (!kvhost::readVerbText(run.projectPath, projectText, error))
      return kvhost::usageError("live", error);
    run.projectName = run.projectPath;
  }
  try {
    options.project = sim::parseProject(projectText, run.projectName);
  } catch (const sim::ProjectError &e) {
    return kvhost::usageError("live", e.what());
  }
  if (!kvhost::prepareFolders(run.out, run.home, "", error))
    return kvhost::usageError("live", error);
  options.scriptName = recordPath.empty() ? "live session" : "live session, " + recordPath;

  live::LiveUser *person = nullptr;
  const char *trace = std::getenv("KV_LIVE_TRACE");
  run.beforeSession = [&](std::string &why) {
    auto user = std::make_unique<live::LiveUser>(trace == nullptr ? "" : trace);
    person = user.get();
    sim::world().seatUser(std::move(user));
    static const bool rescueNoted = std::atexit(keepUnfinished) == 0;
    (void)rescueNoted;
    unfinished = {person, recordPath};
    return person->open(why);
  };
  std::string recordError;
  run.afterSession = [&] {
    unfinished.person = nullptr;
    person->finish();
    // Written whatever the end: a session that went wrong is the one worth replaying.
    if (!recordPath.empty()) {
      kvhost::writeTextFile(recordPath, person->recorder().text(), recordError);
    }
  };
  int status = kvhost::runEditorSession(run, options);
  if (person != nullptr) {
    printFigures(person->figures());
  }
  if (!recordError.empty()) {
    kvhost::printError("live", recordError);
    status = status == 0 ? kExitFailure : status;
  }
  return status;
}

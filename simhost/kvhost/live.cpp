// kvhost live: the multicam editor in a window of the desktop, cut by a person in real time.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "edit_run.h"
#include "live/live_user.h"
#include "media/footage.h"
#include "media/frame_cache.h"
#include "options.h"
#include "plugin.h"
#include "proxies.h"
#include "session_outputs.h"
#include "verb_steps.h"
#include "verbs.h"
#include "world/world.h"

namespace {

// Lets a person cut the project in a window, using the same runEditorSession as the scripted verb
// with two hooks around the session. The hook before it seats a LiveUser and opens the window; the
// one after it ends that user, puts the original footage back behind proxied clips and writes the
// recorded script. Since the summary and result files follow the second hook, they come from the
// originals. While a session runs, a global record of it lets an exit handler save the recording
// if the program ends early.
const char kLiveAbout[] =
    "Opens the multicam editor of the plug-in in a window and lets you cut the project's four\n"
    "cameras as they play in real time. Click the gadgets and the camera views as in the host;\n"
    "keys: 1-4 the cameras, space play/pause, s stop, Return OK, Escape cancel or close, F2 a\n"
    "snapshot of the screen into --out. In the clip list: arrows, Return, Escape or the mouse;\n"
    "in a question: Return yes, Escape no. The strip at the bottom shows the timecode, the\n"
    "current camera and the frames dropped. Closing the window asks the editor to close.\n"
    "The scene's sound plays with the pictures (the master's, camera 1's, from the position\n"
    "shown; --listen current: the current camera's) on the default sound device, and the\n"
    "pictures keep to its clock; without a device the session goes on silent.\n"
    "Footage larger than the views show plays from proxies (see kvhost proxy), made first\n"
    "where missing; the report and the result files always come from the original files.\n"
    "When the editor ends, kvhost prints the session as kvhost edit does. With no project: the\n"
    "built-in demo project. Needs a display (DISPLAY or WAYLAND_DISPLAY). The output files are\n"
    "checked and written as kvhost edit's are (kvhost edit --help).\n"
    "\n";

std::string liveSynopsis() {
  return "usage: kvhost live [--project FILE] [--home DIR] [--out DIR] [--report FILE]\n"
         "                   [--record-script FILE] [--listen master|current] [--no-proxies]\n"
         "                   [--plugin PATH]\n" +
         kvhost::exportSynopsis(19) + "\n" + kLiveAbout;
}

// A session the program ends in the middle of (the display's library exits when the connection
// to the display breaks): what the person did until then is still written, to be replayed.
struct Unfinished {
  // Not owned: the LiveUser belongs to the simulated world once seated. Null means there is no
  // session to rescue.
  const live::LiveUser *person = nullptr;
  std::string recordPath, reportPath, out;
};
// Global because an exit handler takes no arguments and cannot reach the locals of runLiveVerb.
Unfinished unfinished;

// The recorded script, written where --record-script says; should that fail at the end of a
// take (the folder gone or full), beside the report or in --out under a name no file has, so
// that the take is not lost. "" with `written` the path it went to, else the line that says
// what failed and where the script went.
std::string writeRecorded(const std::string &text, const std::string &recordPath,
                          const std::string &reportPath, const std::string &out,
                          std::string &written) {
  namespace fs = std::filesystem;
  std::string error;
  // Set in advance for the usual case; a fallback replaces it, and it is cleared when nothing
  // could be written.
  written = recordPath;
  if (kvhost::writeTextFile(recordPath, text, error)) {
    return "";
  }
  // For take.txt the fallbacks are take-recovered.txt, then take-recovered-2.txt and so on up to
  // -99.
  const fs::path name = fs::path(recordPath).filename();
  const std::string stem = name.stem().string(), ext = name.extension().string();
  for (const fs::path &folder : {fs::path(reportPath).parent_path(), fs::path(out)}) {
    // A report such as r.json has an empty parent, which stands for the current folder and is a
    // good place. An empty folder is passed over when no report was asked for.
    if (folder.empty() && reportPath.empty()) {
      continue;
    }
    for (int n = 1; n < 100; ++n) {
      const fs::path fallback =
          folder / (stem + "-recovered" + (n == 1 ? "" : "-" + std::to_string(n)) + ext);
      std::error_code ec;
      // symlink_status looks at the link itself, so a link whose target is gone also counts as a
      // name in use and is not written through.
      if (fs::exists(fs::symlink_status(fallback, ec))) {
        continue;
      }
      // The first error is the one the person is told, so a failure of the fallback is not kept.
      std::string ignored;
      if (kvhost::writeTextFile(fallback.string(), text, ignored)) {
        written = fallback.string();
        // The text is not empty although the script was saved: the caller still has to report that
        // the file asked for was not written.
        return error + "; the recorded script is in " + written + " instead";
      }
      // The name was free and the write still failed, so another number would hardly help; the
      // next folder is tried.
      break;
    }
  }
  written.clear();
  return error + ", nor beside the report or in --out: the recorded script is lost";
}

void keepUnfinished() {
  // The handler also runs at an ordinary exit. By then the hook after the session has cleared the
  // pointer, and nothing is printed or written.
  if (unfinished.person == nullptr) {
    return;
  }
  std::string written;
  // Stays empty both when no recording was asked for and when the write succeeded, so the messages
  // below test recordPath first.
  const std::string failed =
      unfinished.recordPath.empty()
          ? ""
          : writeRecorded(unfinished.person->recorder().text(), unfinished.recordPath,
                          unfinished.reportPath, unfinished.out, written);
  if (unfinished.recordPath.empty()) {
    kvhost::printError("live", "the program ended before the session did");
  } else if (failed.empty()) {
    kvhost::printError("live", "the program ended before the session did; what was done until "
                               "then is recorded in " +
                                   written);
  } else {
    // Here the text from writeRecorded says either where the script went instead or that it is
    // lost.
    kvhost::printError("live", "the program ended before the session did, and " + failed);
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
       "the actions as waits: kvhost edit --script FILE replays it to the same result;\n"
       "if FILE cannot be written when the take ends, NAME-recovered goes beside the\n"
       "report (or into --out) and the error says where",
       false, "a file"},
      {"--listen", "WHOSE",
       "whose sound plays: master (the scene's sound, camera 1's; the default) or\n"
       "current (the current camera's)",
       false, "master or current"},
      {"--no-proxies", "", "plays the original footage, however large, instead of its proxies",
       false, ""},
      {"--plugin", "PATH", "the plug-in (default: op_kvartet beside kvhost)", false, "a path"},
  };
  const std::vector<kvhost::OptionDef> exports = kvhost::exportOptions();
  // end() - 1 is the --plugin entry, so the export options go in just before it. An option added
  // at the end of the list would move them.
  options.insert(options.end() - 1, exports.begin(), exports.end());
  return options;
}

void printFigures(const live::LiveFigures &f) {
  std::printf("\nLive window: %lld frames of playback shown, %lld dropped",
              static_cast<long long>(f.presented), static_cast<long long>(f.dropped));
  // Without a camera key there is no delay to tell of. The delay is counted in frames, not in
  // milliseconds.
  if (f.keys > 0) {
    std::printf("; %d camera key%s, cut at most %d frame%s after the one on screen", f.keys,
                f.keys == 1 ? "" : "s", f.worstLatency, f.worstLatency == 1 ? "" : "s");
  }
  std::printf("\n");
  if (f.sound.playing) {
    std::printf("Sound: %d underrun%s, at most %.1f ms ahead of the picture on screen\n",
                f.sound.underruns, f.sound.underruns == 1 ? "" : "s",
                static_cast<double>(f.sound.worstLagUs) / 1000.0);
  }
  if (f.lost > 0) {
    // The editor missed frames it was told of: a replay, which misses none, may cut elsewhere.
    std::printf("The editor's queue was full: %zu messages lost; the recorded script may not "
                "replay to the same result\n",
                f.lost);
  }
}

// The original footage back behind the clips that played from proxies, for the render.
void restoreOriginals() {
  sim::World &w = sim::world();
  for (const sim::Clip &clip : w.media.clips()) {
    const sim::ClipSpec &c = clip.desc;
    // Only clips that were given a proxy in runLiveVerb have this set; the others already play
    // from their own material.
    if (c.pictures.empty()) {
      continue;
    }
    std::string problem;
    // media still names the original, since the proxy was put in pictures beside it.
    std::unique_ptr<sim::Footage> original = sim::Footage::open(c.media, w.media.ntsc(), problem);
    if (original == nullptr) {
      kvhost::printError("live", problem);
      // One original that will not open does not hold up the rest: its problem is printed and the
      // clip keeps the frames it has.
      continue;
    }
    // The original gets a new cache of its own, so no frame read from the proxy is carried over
    // into the results.
    w.media.material().swapFrames(c.id, std::make_unique<sim::FrameCache>(std::move(original)));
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
  kvhost::EditRun run;
  run.verb = "live";
  run.pluginPath = args.value("--plugin", kvhost::defaultPluginPath());
  run.projectPath = args.value("--project");
  run.out = args.value("--out", "kvhost-out");
  run.reportPath = args.value("--report");
  run.home = args.value("--home");
  if (!kvhost::resultFilesOf(args, run.resultFiles, error))
    return kvhost::usageError("live", error);
  // A person cuts in real time, so this is no option here. run.progress stays false, and no
  // progress line is printed beside the window.
  run.realtime = true;
  const std::string listenName = args.value("--listen", "master");
  // Refused before the project is read or any proxy is made.
  if (listenName != "master" && listenName != "current") {
    return kvhost::usageError("live", "--listen takes master or current, not " + listenName);
  }
  const live::Listen listen =
      listenName == "current" ? live::Listen::Current : live::Listen::Master;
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
  // The views play proxies of large footage; the originals come back before the results.
  std::vector<kvhost::ClipProxy> proxies;
  // The demo project has no file and so no footage to make proxies for.
  if (!run.projectPath.empty() && !args.has("--no-proxies")) {
    int missing = 0;
    // Failing here is not fatal. The message is printed and the list emptied, so that no half-made
    // set of proxies is used and every clip plays its original.
    if (!kvhost::prepareProxies(options.project, run.projectPath, true, nullptr, proxies, missing,
                                error)) {
      kvhost::printError("live", error + "; playing the original footage (kvhost proxy --project " +
                                     run.projectPath + " makes the proxies ahead)");
      proxies.clear();
    }
    // Proxies belong to clips by position in the list. An empty proxy path leaves pictures empty,
    // which restoreOriginals reads as a clip without a proxy.
    for (size_t i = 0; i < proxies.size() && i < options.project.clips.size(); ++i) {
      options.project.clips[i].pictures = proxies[i].proxy;
    }
  }
  if (!kvhost::prepareFolders(run.out, run.home, "", error))
    return kvhost::usageError("live", error);
  kvhost::SessionFiles files;
  // Called after the proxy paths were put into the clips, so the project it is given holds them
  // too.
  files.projectInputs(run.projectPath, options.project);
  files.input("the plug-in", run.pluginPath);
  files.editorState(run.home, options.project.number);
  files.output("--report", run.reportPath);
  // Checked now although it is written last, so that a path that cannot take the script is found
  // before the person starts cutting.
  files.output("--record-script", recordPath);
  files.resultOutputs(run.resultFiles);
  files.picture((std::filesystem::path(run.out) / "editor.png").string());
  files.picture((std::filesystem::path(run.out) / "timeline.png").string());
  if (!kvhost::checkSessionFiles(files, error))
    return kvhost::usageError("live", error);
  // A missing display is a failure of the surroundings and not of the options, hence kExitFailure
  // and not usageError.
  if (!live::LiveWindow::displayAvailable()) {
    kvhost::printError("live", "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are "
                               "not set); kvhost edit --script FILE runs a session without one");
    return kExitFailure;
  }
  options.scriptName = recordPath.empty() ? "live session" : "live session, " + recordPath;

  // Filled in by the hook before the session and read by the one after it and by the code below.
  // It stays null if the plug-in does not start, because the first hook is then never called.
  live::LiveUser *person = nullptr;
  const char *trace = std::getenv("KV_LIVE_TRACE");
  run.beforeSession = [&](std::string &why) {
    auto user = std::make_unique<live::LiveUser>(trace == nullptr ? "" : trace, listen);
    // Taken before the move, which leaves the unique_ptr empty.
    person = user.get();
    sim::world().seatUser(std::move(user));
    // A static initialiser runs once, so the handler is registered a single time however often
    // this hook is called.
    static const bool rescueNoted = std::atexit(keepUnfinished) == 0;
    (void)rescueNoted;
    // The false ends runEditorSession before the session, so the second hook is not called either,
    // and the null pointer keeps the figures from being printed.
    if (!person->open(why)) {
      // No session began: nothing to record and no figures of a window to show.
      person = nullptr;
      why += "; kvhost edit --script FILE runs a session without one";
      return false;
    }
    // From here until the session ends, an exit of the program saves the recording. Set after the
    // window has opened, so a failed start leaves nothing to rescue.
    unfinished = {person, recordPath, run.reportPath, run.out};
    return true;
  };
  std::string recordError, recordedIn;
  run.afterSession = [&] {
    // Cleared first, so that an exit during the steps below does not make the handler write the
    // script a second time.
    unfinished.person = nullptr;
    person->finish();
    // Has to happen inside this hook: runEditorSession draws the timeline picture and writes the
    // result files as soon as it returns.
    restoreOriginals();
    // Written whatever the end: a session that went wrong is the one worth replaying.
    if (!recordPath.empty()) {
      recordError =
          writeRecorded(person->recorder().text(), recordPath, run.reportPath, run.out, recordedIn);
    }
  };
  // Both hooks capture locals by reference, which works because they are called during this call
  // and not after it.
  int status = kvhost::runEditorSession(run, options);
  if (person != nullptr) {
    printFigures(person->figures());
  }
  if (!recordError.empty()) {
    kvhost::printError("live", recordError);
    // A recording that missed its file turns a success into kExitFailure, even if it was saved
    // elsewhere; the status of an earlier failure is kept.
    status = status == 0 ? kExitFailure : status;
  }
  return status;
}

// kvhost edit: a multicam editor session through the loaded plug-in.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edit_run.h"
#include "options.h"
#include "plugin.h"
#include "session/session.h"
#include "session_outputs.h"
#include "verb_steps.h"
#include "verbs.h"

namespace {

// Plays a scripted session of the multicam editor. The command line becomes an EditRun, and the
// project and script, read from files or built in, become the SessionOptions. The paths to be read
// and written are then checked together before runEditorSession loads the plug-in and runs the
// session. The steps depend on each other: the script of a user's project is made from the parsed
// project, and the file check needs both the final script and the folders. Whatever fails up to
// that check ends in usageError, without a session.
const char kEditAbout[] =
    "Runs the multicam editor of the plug-in (command 4, sub-command 1) on a project with a\n"
    "scripted user, then prints the project, what the session did on the timeline, the cuts\n"
    "and the result scene as timecodes (HH:MM:SS:FF: 25 a second for PAL, 30 non-drop for\n"
    "NTSC; an out is the first frame after), and the files and pictures written. With no\n"
    "options: a built-in demo of four cameras of different lengths and trims, one with a gap.\n"
    "\n";

// The 19 passed on is the width of "usage: kvhost edit ", the indent the continuation lines above
// it use. The literals join into one before the + applies, so exportSynopsis has to give the
// std::string that makes the additions work.
std::string editSynopsis() {
  return "usage: kvhost edit [--project FILE] [--script FILE] [--home DIR] [--out DIR]\n"
         "                   [--report FILE] [--realtime] [--no-pictures] [--plugin PATH]\n" +
         kvhost::exportSynopsis(19) + "\n" + kEditAbout;
}

const char kEditTail[] =
    "\n"
    "Project file (JSON): {\"project\": 7, \"ntsc\": false, \"clips\": [{\"name\": \"Cam A\",\n"
    "\"frames\": 1000, \"trimIn\": 0, \"trimOut\": 999, \"gaps\": [[500, 520]]}], \"storyboard\":\n"
    "[{\"clip\": \"Cam A\"}], \"activeScene\": 0}; kvhost edit --help-project describes every\n"
    "key. Paths in it are relative to its folder. Script: one action a line, # starts a\n"
    "comment: click NAME (choose, clear, play, pause, stop, camera1..camera4, view1..view4, ok,\n"
    "cancel), key NAME (play, pause, stop, camera1..camera4), close, choose CLIP|cancel,\n"
    "answer yes|no, wait N (frames), snapshot NAME.\n"
    "\n"
    "Output files (report, EDL, OTIO, FCPXML, render, pictures) are checked before the\n"
    "session: a folder that is missing or takes no file, two outputs on one file, an output on\n"
    "a file the session reads (project, script, footage, plug-in; also through links) or an\n"
    "unknown render extension is refused at once. Each is written beside itself and renamed\n"
    "into place when whole, so a failed write keeps the old file; a link writes to its target.\n"
    "\n"
    "Exit status: 0 done, 1 the session failed, 2 bad options, project, script or output\n"
    "files, or a plug-in that cannot be loaded.\n";

// The exports' options follow --report.
std::vector<kvhost::OptionDef> editOptions() {
  std::vector<kvhost::OptionDef> options = {
      {"--project", "FILE", "the project (JSON); default: the demo project", false, "a file"},
      {"--script", "FILE",
       "the user's actions, one a line; default: the demo script, which loads the four\n"
       "cameras, plays, cuts with buttons, views and keys, pauses, resumes and confirms;\n"
       "with --project, a built-in script for any project: it loads the project's first\n"
       "four clips into cameras 1-4, plays, cuts to each camera in turn and confirms",
       false, "a file"},
      {"--home", "DIR",
       "the host's home folder VZHOME, where the editor keeps its state file\n"
       "(default: a fresh folder kvhost-home-N under --out)",
       false, "a folder"},
      {"--out", "DIR",
       "where the pictures go: editor.png (the window when the user confirms),\n"
       "timeline.png (the result scene) and the script's snapshots (default: kvhost-out)",
       false, "a folder"},
      {"--report", "FILE", "writes the session's report (JSON)", false, "a file"},
      {"--realtime", "",
       "playback on the engine's own thread at the true frame rate; on a terminal a\n"
       "progress line shows the frame, its timecode and the camera",
       false, ""},
      {"--no-pictures", "", "writes no pictures (the script's snapshots are skipped)", false, ""},
      {"--plugin", "PATH", "the plug-in (default: op_kvartet beside kvhost)", false, "a path"},
      {"--help-project", "", "describes every key of a project file with its range", false, ""},
  };
  const std::vector<kvhost::OptionDef> exports = kvhost::exportOptions();
  // The --report entry has to stay in the list above: without it find_if gives end(), and the
  // report + 1 below would point past it.
  const auto report = std::find_if(options.begin(), options.end(),
                                   [](const kvhost::OptionDef &o) { return o.name == "--report"; });
  options.insert(report + 1, exports.begin(), exports.end());
  return options;
}

} // namespace

// Shared with kvhost live through the header, whose extern declaration gives this const array
// external linkage. The trimmed lengths are 1500, 1160, 890 and 960 frames; Close up's, for one,
// is 979 - 20 + 1.
const char kvhost::kDemoProject[] = R"({
  "project": 7,
  "ntsc": false,
  "picture": [720, 576],
  "clips": [
    {"name": "Stage left", "id": 101, "frames": 1500},
    {"name": "Stage right", "id": 102, "frames": 1200, "trimIn": 40},
    {"name": "Audience", "id": 103, "frames": 900, "trimIn": 10, "trimOut": 899},
    {"name": "Close up", "id": 104, "frames": 1000, "trimIn": 20, "trimOut": 979,
     "gaps": [[230, 260]]}
  ],
  "storyboard": [{"clip": "Stage left", "type": 1}],
  "activeScene": 0
})";

namespace {

// The clip names must match kDemoProject, since chosenClipsKnown checks this script too. The waits
// add up to cuts at frames 50, 125 and 185, and the snapshot at 225 falls in Close up's gap, which
// covers playback frames 210 to 240 (source 230 to 260, less the trim of 20).
const char kDemoScript[] = R"(# Load a clip into each camera.
click choose
choose "Stage left"
click camera2
click choose
choose "Stage right"
click camera3
click choose
choose Audience
click camera4
click choose
choose "Close up"
click camera1
snapshot demo-idle
# Play and cut between the cameras with buttons, views and keys.
click play
wait 50
click camera2
wait 75
click view3
wait 60
key camera4
# The close-up has no picture from frame 210 on: the editor cuts back to camera 1.
wait 40
snapshot demo-playing
click pause
wait 5
click pause
wait 50
key camera1
wait 30
click camera3
wait 40
click ok
answer yes
)";

kvhost::EditRun editRun(const kvhost::ParsedOptions &args) {
  // An empty projectPath or scriptPath stands for the built-in one, and readInputs branches on
  // that. The result files are not set here, because reading their options can fail with an error.
  kvhost::EditRun run;
  run.pluginPath = args.value("--plugin", kvhost::defaultPluginPath());
  run.projectPath = args.value("--project");
  run.scriptPath = args.value("--script");
  run.out = args.value("--out", "kvhost-out");
  run.reportPath = args.value("--report");
  run.home = args.value("--home");
  run.realtime = args.has("--realtime");
  run.pictures = !args.has("--no-pictures");
  return run;
}

// Whether a clip shows a picture `position` frames into playback (its trimmed part).
bool hasPicture(const sim::ClipSpec &clip, int32_t position) {
  // Gaps and trims count the clip's own frames, playback counts from trimIn. With trimIn 20,
  // position 210 is frame 230, the first of the demo's gap.
  const int32_t frame = clip.trimIn + position;
  // A negative trimOut means the clip runs to its end, so 1200 frames give a last frame of 1199.
  const int32_t last = clip.trimOut < 0 ? clip.frames - 1 : clip.trimOut;
  // Both ends of a gap belong to it: in [230, 260] frame 260 has no picture and 261 has one again.
  return frame <= last && std::none_of(clip.gaps.begin(), clip.gaps.end(), [frame](const auto &g) {
           return g.first <= frame && frame <= g.second;
         });
}

// The built-in script for a project of the user's: the project's first clips (up to four) into
// cameras 1-4 in order, then playback from camera 1 with a cut to each further camera in turn,
// and the result confirmed. The cuts come a second apart, or closer where a clip's trimmed
// length (a DV or footage clip's from its file) is shorter, so that they all fall inside every
// clip; a camera without picture at its cut is passed over. The editor asks whether to build
// the result only when there is a cut, so the script answers only then.
std::vector<sim::Action> projectScript(const sim::ProjectSpec &project) {
  // A project without clips gives 0 cameras, and the script is then just play, wait and ok.
  const size_t cameras = std::min<size_t>(project.clips.size(), 4);
  int32_t shortest = 0;
  for (size_t i = 0; i < cameras; ++i) {
    const sim::ClipSpec &clip = project.clips[i];
    // A clip without a positive frame count has no length to compare, so it has no say in the
    // step.
    if (clip.frames <= 0)
      continue;
    const int32_t last = clip.trimOut < 0 ? clip.frames - 1 : clip.trimOut;
    const int32_t length = last - clip.trimIn + 1;
    // Zero means no length found yet, so the first one is taken as it is.
    if (shortest == 0 || length < shortest)
      shortest = length;
  }
  const int32_t second = project.ntsc ? 30 : 25;
  int32_t step = second;
  // Dividing by one more than the cameras leaves room for the last wait. With four cameras and a
  // shortest clip of 60 frames the step is 60 / 5 = 12: cuts at 12, 24 and 36, ok at 48. With 890
  // frames the result 178 is held to one second, and a clip of 3 frames would give 0, which is
  // raised to 1 so that playback moves on between the cuts.
  if (shortest > 0)
    step = std::clamp<int32_t>(shortest / static_cast<int32_t>(cameras + 1), 1, second);

  std::vector<sim::Action> script;
  auto add = [&script](sim::ActionKind kind, std::string arg, int32_t count = 0) {
    sim::Action a;
    a.kind = kind;
    a.arg = std::move(arg);
    a.count = count;
    // Numbered from 1 before the push, as if each action were a line of a file, so that
    // chosenClipsKnown can name the place in a generated script too.
    a.line = static_cast<int>(script.size()) + 1;
    script.push_back(std::move(a));
  };
  using K = sim::ActionKind;
  for (size_t i = 0; i < cameras; ++i) {
    // Camera 1 gets no click, as in the demo script: the first choose counts on it being the
    // current camera when the editor opens.
    if (i > 0)
      add(K::Click, "camera" + std::to_string(i + 1));
    add(K::Click, "choose");
    // The name goes into the action directly and not through parseScript, so it needs no quotes
    // even with spaces in it.
    add(K::Choose, project.clips[i].name);
  }
  // With a single clip the script has never left camera 1 and need not go back.
  if (cameras > 1)
    add(K::Click, "camera1");
  add(K::Click, "play");
  bool cut = false;
  for (size_t i = 1; i < cameras; ++i) {
    // The wait is added even when the camera is then passed over. That keeps camera i + 1 at
    // position i * step, the very position hasPicture is asked about.
    add(K::Wait, "", step);
    if (hasPicture(project.clips[i], static_cast<int32_t>(i) * step)) {
      add(K::Click, "camera" + std::to_string(i + 1));
      cut = true;
    }
  }
  add(K::Wait, "", step);
  add(K::Click, "ok");
  // An answer to a question that never comes would stay unused, and finishEdit ends a run with a
  // leftover script line in kExitUsage.
  if (cut)
    add(K::Answer, "yes");
  return script;
}

// A clip the project lacks is an error of the script found before the session starts, not
// half-way through it.
bool chosenClipsKnown(const sim::SessionOptions &options, std::string &error) {
  for (const sim::Action &a : options.script) {
    // A choose with an empty argument names no clip, so there is nothing to look up.
    if (a.kind != sim::ActionKind::Choose || a.arg.empty())
      continue;
    // Names are compared exactly, capitals and spaces included.
    const bool known = std::any_of(options.project.clips.begin(), options.project.clips.end(),
                                   [&a](const sim::ClipSpec &c) { return c.name == a.arg; });
    if (!known) {
      error = options.scriptName + ":" + std::to_string(a.line) +
              ": choose: the project has no clip \"" + a.arg + "\"";
      return false;
    }
  }
  return true;
}

// The project and the script, read and checked: without --script the demo's for the demo
// project, and for a project of the user's the built-in one that suits any project (the demo's
// names clips only the demo project has).
bool readInputs(kvhost::EditRun &run, sim::SessionOptions &options, std::string &error) {
  // Starts from the demo text, which a given file replaces; the same goes for the script below.
  std::string projectText = kvhost::kDemoProject;
  if (!run.projectPath.empty()) {
    if (!kvhost::readVerbText(run.projectPath, projectText, error))
      return false;
    run.projectName = run.projectPath;
  }
  std::string scriptText = kDemoScript;
  options.scriptName = "demo script";
  if (!run.scriptPath.empty()) {
    if (!kvhost::readVerbText(run.scriptPath, scriptText, error))
      return false;
    options.scriptName = run.scriptPath;
  }
  // Here scriptText still holds the demo script, but it is not parsed: projectScript makes the
  // actions instead.
  if (run.scriptPath.empty() && !run.projectPath.empty())
    options.scriptName = "built-in script";
  try {
    // The project comes first, since projectScript works from its clips. Both parsers report by
    // throwing, and the handlers turn that into the false and error that the caller expects.
    options.project = sim::parseProject(projectText, run.projectName);
    if (run.scriptPath.empty() && !run.projectPath.empty())
      options.script = projectScript(options.project);
    else
      options.script = sim::parseScript(scriptText, options.scriptName, sim::ScriptTool::Editor);
  } catch (const sim::ProjectError &e) {
    error = e.what();
    return false;
  } catch (const sim::ScriptError &e) {
    error = e.what();
    return false;
  }
  if (!chosenClipsKnown(options, error))
    return false;
  // Applies to a script of the user's as well, after its clip names were checked.
  if (!run.pictures)
    kvhost::dropSnapshots(options.script);
  return true;
}

// What the session reads and what it is to write, all known before it starts.
kvhost::SessionFiles editFiles(const kvhost::EditRun &run, const sim::SessionOptions &options) {
  // Needs the script in its final form, because each snapshot in it adds an output.
  kvhost::SessionFiles files;
  files.projectInputs(run.projectPath, options.project);
  files.input("the script", run.scriptPath);
  files.input("the plug-in", run.pluginPath);
  files.editorState(run.home, options.project.number);
  files.output("--report", run.reportPath);
  files.resultOutputs(run.resultFiles);
  if (run.pictures) {
    const std::filesystem::path out = run.out;
    // These two names must agree with those used in the session: runEditorSession sets the confirm
    // snapshot to "editor", and finishEdit writes timeline.png.
    files.picture((out / "editor.png").string());
    files.picture((out / "timeline.png").string());
    for (const sim::Action &a : options.script)
      if (a.kind == sim::ActionKind::Snapshot)
        files.picture((out / (a.arg + ".png")).string());
  }
  return files;
}

} // namespace

int runEditVerb(int argc, char **argv) {
  kvhost::ParsedOptions args;
  std::string error;
  bool done = false;
  if (!kvhost::parseVerbOptions(argc, argv, editOptions(), "edit", editSynopsis().c_str(),
                                kEditTail, args, done, error))
    return kvhost::usageError("edit", error);
  // Parsing succeeded and has already done all that was asked, so no session follows.
  if (done)
    return 0;
  if (args.has("--help-project")) {
    std::fputs(sim::projectFileHelp().c_str(), stdout);
    return 0;
  }
  kvhost::EditRun run = editRun(args);
  sim::SessionOptions options;
  // The || chain stops at the first failure, whose error is the one printed. A bad project or
  // script is thus found before any folder is made, and editFiles is evaluated after
  // prepareFolders has had its turn at run.out and run.home.
  if (!kvhost::resultFilesOf(args, run.resultFiles, error) || !readInputs(run, options, error) ||
      !kvhost::prepareFolders(run.out, run.home, "", error) ||
      !kvhost::checkSessionFiles(editFiles(run, options), error))
    return kvhost::usageError("edit", error);
  // The progress line goes with real-time playback; runEditorSession still leaves it out when the
  // output is not a terminal.
  run.progress = run.realtime;
  return kvhost::runEditorSession(run, options);
}

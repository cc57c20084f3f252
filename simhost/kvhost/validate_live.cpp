// The validator's checks of the operator under the host's other contexts: a flood of playback
// notices, and real-time sessions with the engine's, the receive's and the watchdogs' threads.
#include <string>
#include <vector>

#include "session/calibration_session.h"
#include "validate.h"
#include "world/world.h"

namespace kvhost::validate {

namespace {

// The result scene is a sane sequence: inserts in order, inside the scene, none empty.
std::string resultProblem(const sim::SessionResult &s) {
  const nlohmann::json &scenes = s.report["storyboard"];
  if (scenes.size() != 2) {
    return "the storyboard has " + std::to_string(scenes.size()) + " scenes, not 2";
  }
  // A report without an activeScene yields -1, so a missing index and one past the last scene both
  // end here, before the index is used below.
  const int active = s.report.value("activeScene", -1);
  if (active < 0 || static_cast<size_t>(active) >= scenes.size()) {
    return "no active result scene";
  }
  const nlohmann::json &scene = scenes[static_cast<size_t>(active)];
  const int frames = scene["frames"].get<int>();
  // Where the previous insert stopped. Starting at 0 also rejects a first insert at a negative
  // position. In a scene of 100 frames, inserts at 0 for 40 and at 40 for 60 pass and end exactly
  // at 100, while a second one at 39 fails because 39 < 40. Gaps between inserts are accepted.
  int end = 0;
  for (const nlohmann::json &i : scene["inserts"]) {
    const int at = i["at"].get<int>();
    const int length = i["frames"].get<int>();
    if (at < end || length <= 0 || at + length > frames) {
      return "the result's inserts overlap or leave the scene (insert at " + std::to_string(at) +
             ", " + std::to_string(length) + " frames)";
    }
    end = at + length;
  }
  return "";
}

// Looks only at the active scene, by exact source name. A missing active scene is just false here,
// so callers run resultProblem first to get the reason.
bool hasInsertOf(const sim::SessionResult &s, const std::string &source) {
  const nlohmann::json &scenes = s.report["storyboard"];
  const int active = s.report.value("activeScene", -1);
  if (active < 0 || static_cast<size_t>(active) >= scenes.size()) {
    return false;
  }
  for (const nlohmann::json &i : scenes[static_cast<size_t>(active)]["inserts"]) {
    if (i["source"].get<std::string>() == source) {
      return true;
    }
  }
  return false;
}

} // namespace

// Runs a scripted editor session whose idle hook normally steps the script. Once, during playback,
// the hook sends the flood instead. The queue's loss count, the log and the edited result are then
// compared with what a full queue must give.
std::string testQueueFlood(Context &context) {
  constexpr size_t kFlood = 5000;
  loadPlugin(context);
  const std::filesystem::path home = freshFolder(context, "home");
  freshWorld();
  // The flood comes while the user is about to switch to camera 2 during playback.
  const std::string before = chooseAllScript() + "click play\nwait 10\n";
  const std::string after =
      "click camera2\nwait 10\nclick pause\nwait 2\nclick pause\nwait 5\nclick ok\nanswer yes\n";
  // The first part is parsed alone only to count its actions: that count is the index of the first
  // action after it, the click on camera 2.
  const size_t floodAt = sim::parseScript(before, "flood").size();
  size_t sent = 0, lost = 0, errorsBefore = 0, errorsAfter = 0, pendingBefore = 0;
  bool flooded = false;

  sim::SessionOptions options;
  options.project = demoProject();
  options.script = sim::parseScript(before + after, "flood script");
  options.scriptName = "flood script";
  options.home = home.string();
  options.out = (context.scratch / "out").string();
  options.scriptErrorsAbort = false;
  options.entry = [&](int16_t command, int16_t subcommand, uint32_t value) {
    sim::World &w = sim::world();
    // The session has installed the user; the flood goes in front of it.
    w.queues.setIdleHook([&] {
      sim::World &world = sim::world();
      const auto queues = world.queues.handles();
      // The flood needs all of this at once: not sent yet, the script standing just before the
      // camera click, playback running and a queue to fill. Until then each idle call simply steps
      // the script.
      if (!flooded && sim::script().nextAction() == floodAt && sim::script().finished() == false &&
          world.playback.running() && !queues.empty()) {
        flooded = true;
        const PlayPositionCallback position = world.playback.lastPositionCallback();
        const VZHANDLE queue = queues.back();
        // Notices already waiting take up room in the queue, so the expected loss depends on this
        // count, read before the first notice is sent.
        pendingBefore = world.queues.pending(queue);
        const size_t lostBefore = world.queues.lost(queue);
        errorsBefore = world.log.count(4);
        const int32_t frame = world.playback.position();
        // Without a position callback nothing is sent, and the check of sent after the session
        // reports it.
        for (size_t i = 0; i < kFlood && position != nullptr; ++i) {
          position(frame);
          ++sent;
        }
        // Loss and error counts are taken as differences, so that anything lost or logged before
        // the flood does not count.
        lost = world.queues.lost(queue) - lostBefore;
        errorsAfter = world.log.count(4);
        return; // the loop is busy with the notices before the user acts
      }
      sim::script().step();
    });
    return context.plugin.call(command, subcommand, value);
  };
  const sim::SessionResult s = sim::runSession(options);
  // This comes first because the figures below mean nothing unless the hook really sent the flood.
  require(flooded && sent == kFlood, "the flood was not sent (playback did not run)");
  // The queue is expected to hold 100 notices. With 3 pending there is room for 97, so 5000 - 97 =
  // 4903 must be lost, no more and no fewer.
  const size_t room = 100 - pendingBefore;
  require(lost == kFlood - room, std::to_string(lost) + " notices lost of " +
                                     std::to_string(kFlood) + ", not " +
                                     std::to_string(kFlood - room));
  // Each lost notice must leave exactly one entry of level 4, so a silent loss and a double report
  // both fail.
  require(errorsAfter - errorsBefore == lost,
          "the sender logged " + std::to_string(errorsAfter - errorsBefore) + " errors for " +
              std::to_string(lost) + " lost notices");
  require(!s.failed, s.failure);
  require(s.result == 0, "result " + std::to_string(s.result));
  const std::string problem = resultProblem(s);
  require(problem.empty(), problem);
  // A valid result alone would not show that the click survived the flood; an insert from this
  // source does.
  require(hasInsertOf(s, "Stage right"),
          "the switch to camera 2 right after the flood is missing from the result");
  const std::string released = releasedProblem();
  require(released.empty(), released);
  return std::to_string(kFlood) + " notices, " + std::to_string(lost) +
         " lost and logged, editor responsive";
}

// Runs the editor and then the calibration in real time, each in a fresh world and a folder of its
// own. The first problem ends the test, and its message names the session it came from.
std::string testThreads(Context &context) {
  loadPlugin(context);
  std::vector<std::string> done;
  {
    const std::filesystem::path home = freshFolder(context, "editor");
    freshWorld();
    const sim::SessionResult s = editorSession(context, fullEditorScript(), home, true, true, 8.0);
    require(!s.failed, "real-time editor: " + s.failure);
    require(s.result == 0, "real-time editor: result " + std::to_string(s.result));
    const std::string problem = resultProblem(s);
    require(problem.empty(), "real-time editor: " + problem);
    std::string released = releasedProblem();
    // The callbacks are examined only when nothing else is left unreleased, so the message keeps
    // the first problem found.
    if (released.empty()) {
      released = editorCallbacksProblem();
    }
    require(released.empty(), "real-time editor: " + released);
    require(isCompleteStateFile(readBytes(stateFilePath(home, 7))),
            "real-time editor: no complete state file");
    done.push_back("editor with the engine's thread");
  }
  // A build without calibration still passes on the editor session alone; the returned text then
  // names only that one.
  if (kHasCalibration) {
    const std::filesystem::path home = freshFolder(context, "calibration");
    freshWorld();
    const sim::SessionResult s = calibrationSession(context, calibrationScript(), home, true, 8.0);
    require(!s.failed, "real-time calibration: " + s.failure);
    require(s.result == 0, "real-time calibration: result " + std::to_string(s.result));
    const sim::StoredCalibrationFile file =
        sim::readStoredCalibration(calibrationFilePath(home).string());
    // The order matters: cameras[0] is read only once the file is valid and known to hold four
    // cameras. A recording time other than 0 is what counts as calibrated.
    require(file.valid && file.cameras.size() == 4 && file.cameras[0].recordingTime != 0,
            "real-time calibration: camera 1 is not calibrated");
    std::string released = releasedProblem();
    if (released.empty()) {
      released = calibrationCallbacksProblem();
    }
    require(released.empty(), "real-time calibration: " + released);
    done.push_back("calibration with receive and watchdog threads");
  }
  std::string text;
  for (const std::string &d : done) {
    text += (text.empty() ? "" : ", ") + d;
  }
  return text;
}

} // namespace kvhost::validate

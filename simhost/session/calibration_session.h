// A scripted calibration session: the cameras' DV streams on the FireWire bus, the scripted
// user, one calibration run through the operator's entry (command 4, sub-command 0), and the
// report of what it left behind.
//
// The user connects the camera they select: a performed "click cameraN" connects camera N's
// stream from the next frame on (camera 1 is connected at the start).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/dv.h"
#include "script.h"
#include "session.h"
#include "sync/camera_clocks.h"

namespace sim {

struct CalibrationOptions {
  EntryCall entry;
  std::vector<Action> script;
  std::string scriptName = "script";
  std::string home;            // VZHOME; "" = leave the environment as it is
  std::string out;             // snapshots; "" = the current folder
  std::string confirmSnapshot; // the window at confirm as NAME.png into out; "" = none
  bool ntsc = false;           // the request's video standard: NTSC timing of the receive
  bool realtime = false;
  double realtimeSpeed = 1.0; // real-time mode: multiple of the true frame rate
  // Camera 1..4's streams (index 0 = camera 1); null = that camera delivers no signal. Set in
  // the world's FireWire model before the run.
  std::shared_ptr<const dv::Source> cameras[4];
  // Called whenever the user is about to act, with the index of the next action (for tests
  // that look at the window while it is open).
  std::function<void(size_t nextAction)> beforeStep;
};

// Runs the session in the current world (not reset first) and builds the report: result,
// log, the operator's files as hex, and "calibration".
SessionResult runCalibrationSession(const CalibrationOptions &options);

// One camera of the report: the recording second stored in the calibration file (0 when the
// file or the camera's record is missing) and the text the calibration window showed last
// beside the camera's button ("" when it drew none).
nlohmann::json calibrationReport(const std::string &home);

// The status line's history, oldest first: {"id": resource id, "text"}, id -1 and "" where it
// was cleared.
nlohmann::json statusReport();
// The text requesters shown: {"id", "text"}.
nlohmann::json requesterReport();

// The texts the calibration window drew beside camera k's button (0..3), oldest first.
std::vector<std::u16string> cameraTexts(int camera);

// A built-in demonstration: four synthesized PAL cameras whose clocks step at different
// frames, and a script that calibrates each in turn and confirms.
void loadDemoCameras(std::shared_ptr<const dv::Source> cameras[4]);
std::string demoScript();

} // namespace sim

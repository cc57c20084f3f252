// simhost/session: what drives the world as a user would, the scripted user and its script,
// the project file, the session runners of the two tools and the JSON report. It may use the
// world, media and pictures (for the script's snapshots); the host program and the tests use
// it, the host libraries never do.
//
// A scripted session: the world loaded with a project and a script, one run of an operator
// tool through its entry, and the report of what it left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "script.h"
#include "world/media.h"

namespace sim {

// Calls the operator's entry with a request {command, subcommand, value}.
using EntryCall = std::function<int32_t(int16_t command, int16_t subcommand, uint32_t value)>;

struct SessionOptions {
  EntryCall entry;
  ProjectSpec project;
  std::vector<Action> script;
  std::string scriptName = "script";
  std::string home; // VZHOME; "" = leave the environment as it is
  std::string out;  // snapshots; "" = the current folder
  // The window as it stands when the user confirms is written as NAME.png into out; "" =
  // no such picture.
  std::string confirmSnapshot;
  bool realtime = false;
  double realtimeSpeed = 1.0; // real-time mode: multiple of the true frame rate
  int16_t subcommand = 1;     // 1 = the editor, 0 = the calibration
  bool loadProject = true;    // false: the caller has loaded the world's project already
  // true: an error of the script aborts the session with an exception from inside the
  // operator's wait (tests of the operator's exception path); false: the user closes the
  // window instead. An exception cannot cross into a plug-in DLL that carries its own
  // runtime, so the host program uses false.
  bool scriptErrorsAbort = true;
};

struct SessionResult {
  int32_t result = -1;
  bool failed = false; // the session did not run to its end (script error, hang)
  std::string failure;
  nlohmann::json report;
  std::vector<std::string> pictures; // the PNG files the session wrote, in order
  size_t violationsBefore = 0;       // host misuse noted before the run, not the run's own
};

// Loads the world (project, host version, frame period, script, VZHOME), calls the entry with
// command 4, the subcommand and value 4 for an NTSC project (else 0), and builds the report.
// The world is not reset first, so settings made before stay in force.
SessionResult runSession(const SessionOptions &options);

// Calls the entry to run a tool; an exception that escapes it fails the session instead of
// ending the host. Returns the entry's result (-1 when it did not return).
int32_t callRunEntry(const EntryCall &entry, int16_t subcommand, uint32_t value,
                     SessionResult &session);
// After the run: the result, and as the session's failure the script's own, if any, or else
// the first host contract the operator broke during the run.
void finishRun(int32_t result, SessionResult &session);

// Parts of the report: result, log and the operator's files; the storyboard and the active
// scene.
nlohmann::json reportBase(int32_t result, const std::string &home);
nlohmann::json storyboardReport();
nlohmann::json logReport();
// The footage clips with frames that could not be decoded and showed black, and how many:
// [{"clip": index, "name": ..., "frames": n}], empty when every frame decoded.
nlohmann::json undecodableReport();
// The operator's own files in the home's work folder (this project's state file, the
// calibration file) as hex by name; files beyond kMostReportedFileBytes, or that cannot be
// read, go into tooLarge with the reason instead.
nlohmann::json filesReport(const std::string &home, nlohmann::json *tooLarge = nullptr);
std::vector<std::string> operatorFileNames();
constexpr uint64_t kMostReportedFileBytes = 1u << 20;

// The operator's work folder below a home folder.
std::string workFolder(const std::string &home);
// Lower-case hex of bytes.
std::string toHex(const std::vector<uint8_t> &bytes);

// Frame period of a video standard: 40 ms PAL, 1001/30 ms NTSC.
int64_t framePeriodNs(bool ntsc);

} // namespace sim

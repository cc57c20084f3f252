// kvhost validate: the battery of checks of a built plug-in. The runner starts every check in
// a child process of its own (kvhost validate --child NAME), so that a crash, a hang or a
// sanitizer report in one check shows as that check's failure and hides no other; several
// children run side by side, and their lines come out in the battery's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/dv.h"
#include "plugin.h"
#include "session/session.h"

namespace kvhost::validate {

// A check that found a fault: the reason becomes the FAIL line.
struct TestFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A check that does not apply to this build.
struct TestSkipped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void require(bool ok, const std::string &why) {
  if (!ok) {
    throw TestFailure(why);
  }
}

// What a check works with: the plug-in's path and a scratch folder of its own.
struct Context {
  std::string pluginPath;
  std::filesystem::path scratch;
  Plugin plugin; // loaded by loadPlugin
};

// The check's body returns the detail of its PASS line ("" for none) or throws.
using TestBody = std::string (*)(Context &);

struct TestCase {
  const char *name;
  const char *summary;
  TestBody body;
  bool hidden; // only for checking the validator itself; never part of the battery
};

const std::vector<TestCase> &allTests();
const TestCase *findTest(const std::string &name);

// ---- the bodies ----
std::string testLoadUnload(Context &);
std::string testCommands(Context &);
std::string testEditorRuns(Context &);
std::string testCalibrationRuns(Context &);
std::string testFaultSweepEditor(Context &);
std::string testFaultSweepCalibration(Context &);
std::string testHostileStateFile(Context &);
std::string testHostileCalibrationFile(Context &);
std::string testSaveLoadSave(Context &);
std::string testQueueFlood(Context &);
std::string testThreads(Context &);

// ---- running a child process ----
struct ChildOutcome {
  enum class End { Exited, Signalled, TimedOut, NotStarted } end = End::NotStarted;
  int code = 0;    // exit status, signal number, or the Windows exception code
  std::string out; // what it wrote on stdout
  std::string err; // what it wrote on stderr
};
// Runs exe with the arguments (argv[0] is exe), waiting at most timeoutSeconds; a child that
// takes longer is killed. Its stdout and stderr go to files in scratch.
ChildOutcome runChild(const std::string &exe, const std::vector<std::string> &args,
                      double timeoutSeconds, const std::filesystem::path &scratch);
// This program's own file.
std::string selfPath();
long processId();
// The processors this process may use (at least 1).
int availableProcessors();

// ---- shared by the checks ----
// A fresh world with a small screen: the previews of a small screen cost the simulated host
// little to draw, so that long series of runs stay quick.
void freshWorld();
// Loads the plug-in and greets it as the host does (command 7, then command 1).
void loadPlugin(Context &context);
sim::EntryCall entryOf(Plugin &plugin);
// A fresh folder below the check's scratch folder.
std::filesystem::path freshFolder(Context &context, const std::string &name);
// Four cameras; the last has a stretch without picture, so playback cuts back to camera 1.
sim::ProjectSpec demoProject();
// Loads the four clips into cameras 1..4 and comes back to camera 1.
std::string chooseAllScript();
// Every path of the editor: choose, play, switch by button, view and key, a camera that runs
// out of picture, pause, resume, stop, play again, confirm with its save.
std::string fullEditorScript();
// Editor session with the loaded plug-in in the world as it stands (resetWorld is the
// caller's), scripted user that closes the window on a script error.
sim::SessionResult editorSession(Context &context, const std::string &script,
                                 const std::filesystem::path &home, bool loadProject = true,
                                 bool realtime = false, double speed = 1.0);
// The four synthesized cameras (made once per process).
void demoCameras(std::shared_ptr<const sim::dv::Source> cameras[4]);
std::string calibrationScript();
sim::SessionResult calibrationSession(Context &context, const std::string &script,
                                      const std::filesystem::path &home, bool realtime = false,
                                      double speed = 1.0);

// Everything the run held of the host released, the run-long resources in reverse order of
// their acquisition, no misuse; "" when so, else the first problem.
// When the host itself refused a release (releaseRefused: the failed call was one that gives
// a resource back), what it kept is the host's doing: one such resource may stay live.
std::string releasedProblem(bool releaseRefused = false);
// Whether the host function gives a resource back.
bool isReleaseCall(const std::string &injected);
// Fires the last playback callbacks the editor handed to the engine and reports whether the
// operator still reacted ("" = it did not: no editor is active).
std::string editorCallbacksProblem();
// The same for the calibration's receive callback and watchdog routine.
std::string calibrationCallbacksProblem();

// Bytes currently allocated by the process (the allocator's own figure where it has one).
size_t memoryInUse();

std::vector<uint8_t> readBytes(const std::filesystem::path &path);
void writeBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);
std::filesystem::path stateFilePath(const std::filesystem::path &home, int project);
std::filesystem::path calibrationFilePath(const std::filesystem::path &home);
// A complete file as the operator writes it.
bool isCompleteStateFile(const std::vector<uint8_t> &bytes);
bool isCompleteCalibrationFile(const std::vector<uint8_t> &bytes);

// Whether this build has the calibration (the Linux build).
constexpr bool kHasCalibration =
#ifdef _WIN32
    false;
#else
    true;
#endif

} // namespace kvhost::validate

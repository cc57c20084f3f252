// What the validator's checks share: loading the plug-in, the sessions they run, and the
// checks made after every run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "session/calibration_session.h"
#include "validate.h"
#include "world/world.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps its own figure (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace kvhost::validate {

namespace {

// The first frames of every clip carry no picture: the previews of a stopped editor then show
// black, which the simulated host draws at little cost, so that long series of runs stay quick.
// Playback starts in the gap and the editor keeps camera 1 until the pictures begin.
const char kProject[] = R"({
  "project": 7,
  "ntsc": false,
  "picture": [720, 576],
  "clips": [
    {"name": "Stage left", "id": 101, "frames": 1500, "gaps": [[0, 3]]},
    {"name": "Stage right", "id": 102, "frames": 1200, "trimIn": 40, "gaps": [[40, 43]]},
    {"name": "Audience", "id": 103, "frames": 900, "trimIn": 10, "trimOut": 899,
     "gaps": [[10, 13]]},
    {"name": "Close up", "id": 104, "frames": 1000, "trimIn": 20, "trimOut": 979,
     "gaps": [[20, 23], [60, 80]]}
  ],
  "storyboard": [{"clip": "Stage left", "type": 1}],
  "activeScene": 0
})";

// The resources an editor or calibration holds for its whole run (images and clip copies come
// and go within it).
bool heldForTheRun(const sim::ResourceEvent &e) {
  // Images and clip copies stay out of the strict release order that releasedProblem checks; it
  // counts what is left of them separately.
  return e.kind != "image" && e.kind != "avrecord";
}

} // namespace

// The screen size is set after the reset so that it lands in the new world.
void freshWorld() {
  sim::resetWorld();
  sim::world().gui.setScreenSize(640, 480);
}

// The order matters: load, then command 7, whose answer must be 0, then command 1, whose answer is
// not looked at.
void loadPlugin(Context &context) {
  std::string error;
  require(context.plugin.load(context.pluginPath, error), error);
  require(context.plugin.call(7, 0, 0) == 0, "command 7 refuses host version 1000");
  context.plugin.call(1, 0, 0);
}

// The returned call holds a reference, not a copy, so the plug-in must outlive every session whose
// options carry it.
sim::EntryCall entryOf(Plugin &plugin) {
  return [&plugin](int16_t command, int16_t subcommand, uint32_t value) {
    return plugin.call(command, subcommand, value);
  };
}

// Removes the whole tree of an earlier run under the same name first, so no state file from it can
// be read again. File system errors are not reported here; the path comes back either way.
std::filesystem::path freshFolder(Context &context, const std::string &name) {
  const std::filesystem::path folder = context.scratch / name;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder / "programs", ec);
  return folder;
}

// The text is parsed on the first call only. Each caller gets its own copy and may change it
// without touching the next session's project.
sim::ProjectSpec demoProject() {
  static const sim::ProjectSpec project = sim::parseProject(kProject, "validate project");
  return project;
}

// A camera has to be selected before its clip is chosen, so the clicks come in pairs of camera and
// choice. Clip names must match those in kProject, and names with a space need the quotes. The
// last click leaves camera 1 selected.
std::string chooseAllScript() {
  return "click camera1\nclick choose\nchoose \"Stage left\"\n"
         "click camera2\nclick choose\nchoose \"Stage right\"\n"
         "click camera3\nclick choose\nchoose Audience\n"
         "click camera4\nclick choose\nchoose \"Close up\"\n"
         "click camera1\n";
}

// The early end of the close-up follows from kProject: its trim starts at frame 20 and its second
// gap at frame 60, and 60 - 20 = 40. Changing either number moves the automatic cut.
std::string fullEditorScript() {
  // The close-up has no picture from frame 40 of its trim on: the editor cuts back to
  // camera 1 by itself.
  return chooseAllScript() +
         "click play\nwait 5\nclick camera2\nwait 6\nclick view3\nwait 6\nkey camera4\n"
         "wait 30\nclick pause\nwait 2\nclick pause\nwait 4\nkey camera1\nwait 3\n"
         "click stop\nclick play\nwait 4\nclick camera3\nwait 5\nclick ok\nanswer yes\n";
}

sim::SessionResult editorSession(Context &context, const std::string &script,
                                 const std::filesystem::path &home, bool loadProject, bool realtime,
                                 double speed) {
  sim::SessionOptions options;
  options.entry = entryOf(context.plugin);
  // Without loadProject the options carry the project that the world's media already holds, so the
  // caller must have one in place.
  options.project = loadProject ? demoProject() : sim::world().media.project();
  options.loadProject = loadProject;
  options.script = sim::parseScript(script, "validate script");
  options.scriptName = "validate script";
  options.home = home.string();
  // All sessions share this output folder; only the home folder, which the caller picks, keeps the
  // saved state of one run apart from another's.
  options.out = (context.scratch / "out").string();
  options.realtime = realtime;
  options.realtimeSpeed = speed;
  options.scriptErrorsAbort = false;
  return sim::runSession(options);
}

// The demo material is loaded once and then shared: callers get pointers to the same read-only
// sources, which the static array keeps alive until the program ends. The argument must have room
// for four.
void demoCameras(std::shared_ptr<const sim::dv::Source> cameras[4]) {
  static std::shared_ptr<const sim::dv::Source> made[4];
  if (!made[0]) {
    sim::loadDemoCameras(made);
  }
  for (int k = 0; k < 4; ++k) {
    cameras[k] = made[k];
  }
}

// Measures cameras 1 and 2, clears camera 3 and leaves camera 4 alone before it confirms, so one
// run covers measured, cleared and untouched cameras.
std::string calibrationScript() {
  return "click camera1\nclick measure\nwait 28\nclick camera2\nclick measure\nwait 28\n"
         "click camera3\nclick clear\nclick ok\n";
}

sim::SessionResult calibrationSession(Context &context, const std::string &script,
                                      const std::filesystem::path &home, bool realtime,
                                      double speed) {
  sim::CalibrationOptions options;
  options.entry = entryOf(context.plugin);
  options.script = sim::parseScript(script, "validate script");
  options.scriptName = "validate script";
  options.home = home.string();
  options.out = (context.scratch / "out").string();
  options.realtime = realtime;
  options.realtimeSpeed = speed;
  demoCameras(options.cameras);
  return sim::runCalibrationSession(options);
}

// Tells whether the call that was made to fail gives a resource back. Such a refusal leaves that
// resource held through no fault of the plug-in, which is the case releasedProblem takes as
// releaseRefused.
bool isReleaseCall(const std::string &injected) {
  static const char *const releases[] = {"creqDeleteRequest", "msgQDelete",    "nslDeleteAVRecord",
                                         "wdDelete",          "fwStopReceive", "fwDeactivateIsoc"};
  // Only the word before the first space counts: "wdDelete 2" gives "wdDelete". Without a space,
  // find returns npos and the whole text is compared.
  const std::string op = injected.substr(0, injected.find(' '));
  for (const char *r : releases) {
    if (op == r) {
      return true;
    }
  }
  return false;
}

// Returns the first problem found, or an empty string. It reads the recorder and media of the
// current world, so it must run before the next reset. With releaseRefused, one resource may stay
// behind; everything else is still held to the same rules.
std::string releasedProblem(bool releaseRefused) {
  sim::World &w = sim::world();
  const auto events = w.recorder.resourceEvents();
  const auto live = w.recorder.live();
  if (releaseRefused && live.size() > 1) {
    return std::to_string(live.size()) + " host resources still held after one refused release";
  }
  // A resource whose release was refused has no matching release event, so its acquisition must be
  // left out or the two lists would differ in length.
  auto stillLive = [&](const sim::ResourceEvent &e) {
    return releaseRefused &&
           std::find(live.begin(), live.end(), std::make_pair(e.kind, e.handle)) != live.end();
  };
  std::vector<sim::ResourceEvent> acquired, released;
  for (const sim::ResourceEvent &e : events) {
    if (heldForTheRun(e) && !(e.acquired && stillLive(e))) {
      (e.acquired ? acquired : released).push_back(e);
    }
  }
  // Reversed, the acquisitions give the expected releases: A, B, C taken means C, B, A freed. This
  // asks for one nesting over the whole run, so taking and freeing A before taking B would be
  // reported too.
  std::reverse(acquired.begin(), acquired.end());
  if (acquired.size() != released.size()) {
    return std::to_string(acquired.size()) + " resources acquired but " +
           std::to_string(released.size()) + " released";
  }
  for (size_t i = 0; i < acquired.size(); ++i) {
    if (acquired[i].kind != released[i].kind || acquired[i].handle != released[i].handle) {
      return "release " + std::to_string(i + 1) + " is " + released[i].kind + " " +
             std::to_string(released[i].handle) + ", not the last acquired " + acquired[i].kind +
             " " + std::to_string(acquired[i].handle);
    }
  }
  // This list is not filtered by heldForTheRun, so unlike the order check above it does not pass
  // over any kind of resource.
  if (!live.empty() && !releaseRefused) {
    return std::to_string(live.size()) +
           " host resources still held (first: " + live.front().first + ")";
  }
  const auto violations = w.recorder.violations();
  if (!violations.empty()) {
    return "host misused: " + violations.front();
  }
  // One clip copy may remain after a refusal, because nslDeleteAVRecord may be the call that was
  // refused. The image limit below is relaxed in the same way.
  if (w.media.operatorRecords().size() > (releaseRefused ? 1u : 0u)) {
    return std::to_string(w.media.operatorRecords().size()) + " clip copies left";
  }
  if (w.media.liveImages() > (releaseRefused ? 1u : 0u)) {
    return std::to_string(w.media.liveImages()) + " images left";
  }
  return "";
}

// Calls the callbacks last handed to the host as if it fired them late, after the editor is gone.
// A callback that still acts shows up as a new message or log entry. It needs the world of the
// finished run; a callback that is null is skipped.
std::string editorCallbacksProblem() {
  sim::World &w = sim::world();
  const PlayPositionCallback position = w.playback.lastPositionCallback();
  const PlayStatusCallback status = w.playback.lastStatusCallback();
  // The counts are taken before the calls, since the run itself has already sent and logged.
  const size_t sends = w.recorder.count("msgQSend");
  const size_t logged = w.log.size();
  if (position != nullptr) {
    position(3);
  }
  if (status != nullptr) {
    status(1, 0);
    status(7, 5);
    status(8, 1);
  }
  if (w.recorder.count("msgQSend") != sends || w.log.size() != logged) {
    return "a playback callback fired after the run still reached an editor";
  }
  return "";
}

// Does for the calibration what editorCallbacksProblem does for the editor, with the receive
// callback and the watchdog routine.
std::string calibrationCallbacksProblem() {
  sim::World &w = sim::world();
  const FwReceiveCallback receive = w.firewire.lastCallback();
  const WatchdogRoutine routine = w.watchdogs.lastRoutine();
  const size_t sends = w.recorder.count("msgQSend");
  // Either clock read would show that the routine still works on a calibration, so the two counts
  // are added and compared as one sum.
  const size_t ticks = w.recorder.count("tickGet") + w.recorder.count("cpuReadTSC");
  const size_t logged = w.log.size();
  if (receive != nullptr) {
    // Status 3 (no signal): the callback reads no frame and goes straight to the queue.
    receive(nullptr, 0, 3);
  }
  if (routine != nullptr) {
    routine(0);
  }
  if (w.recorder.count("msgQSend") != sends || w.log.size() != logged) {
    return "the receive callback fired after the run still reached a calibration";
  }
  if (w.recorder.count("tickGet") + w.recorder.count("cpuReadTSC") != ticks) {
    return "the watchdog routine fired after the run still reached a calibration";
  }
  return "";
}

// Each build measures something different, so figures can only be compared within one build, as
// the difference between two calls.
size_t memoryInUse() {
#ifdef _WIN32
  // The process's private bytes: coarse (pages), but what Windows offers without a debug heap.
  struct Counters {
    // The fields keep the order and widths of PROCESS_MEMORY_COUNTERS_EX, because Windows fills
    // the structure by position. Don't reorder or drop any.
    DWORD cb;
    DWORD pageFaultCount;
    SIZE_T peakWorkingSetSize, workingSetSize, quotaPeakPagedPoolUsage, quotaPagedPoolUsage,
        quotaPeakNonPagedPoolUsage, quotaNonPagedPoolUsage, pagefileUsage, peakPagefileUsage,
        privateUsage;
  } counters{};
  counters.cb = sizeof counters;
  using Query = BOOL(WINAPI *)(HANDLE, Counters *, DWORD);
  // Looked up once, at run time, so the program need not link against the library that declares
  // it.
  static Query query = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC f = kernel != nullptr ? GetProcAddress(kernel, "K32GetProcessMemoryInfo") : nullptr;
    Query q = nullptr;
    static_assert(sizeof q == sizeof f);
    // Copying the bytes avoids a cast between unrelated function pointer types; the assertion
    // above makes sure that both have the same size.
    std::memcpy(&q, &f, sizeof q);
    return q;
  }();
  // Zero stands for "no figure", not for an empty heap.
  if (query == nullptr || !query(GetCurrentProcess(), &counters, sizeof counters)) {
    return 0;
  }
  return counters.privateUsage;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A file that cannot be opened gives an empty vector, just like an empty file; the completeness
// checks below refuse both by size.
std::vector<uint8_t> readBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Errors in creating the folder are ignored, because opening the file then fails and the check at
// the end names the path.
void writeBytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out), "cannot write " + path.string());
}

std::filesystem::path stateFilePath(const std::filesystem::path &home, int project) {
  char name[32];
  // The number is padded to three digits: project 7 gives scenes007.dat. Longer numbers keep all
  // their digits, and the buffer holds any int.
  std::snprintf(name, sizeof name, "scenes%03d.dat", project);
  return home / "programs" / "kvartet" / name;
}

// The name carries no project number, so one home has a single calibration for all its projects.
std::filesystem::path calibrationFilePath(const std::filesystem::path &home) {
  return home / "programs" / "kvartet" / "cameras.dat";
}

namespace {

// Reads four bytes, so at + 3 must lie inside the vector; callers check that first. The casts come
// before the shifts because a byte would otherwise be shifted as a signed int.
uint32_t bigEndian(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The size is compared first, which keeps the header reads in range. The length in the header
// leaves out its own 8 leading bytes: a 76-byte file says 68.
bool chunkFile(const std::vector<uint8_t> &b, size_t size, const char *type,
               const std::vector<std::pair<const char *, uint32_t>> &chunks) {
  if (b.size() != size || std::memcmp(b.data(), "FORM", 4) != 0 || bigEndian(b, 4) != size - 8 ||
      std::memcmp(b.data() + 8, type, 4) != 0) {
    return false;
  }
  // The chunks start after "FORM", the length and the type, 4 bytes each.
  size_t at = 12;
  for (const auto &[id, length] : chunks) {
    // The bounds test must stay first, as the reads after it rely on it. Lengths here are even, so
    // no padding between chunks is allowed for.
    if (at + 8 + length > b.size() || std::memcmp(b.data() + at, id, 4) != 0 ||
        bigEndian(b, at + 4) != length) {
      return false;
    }
    at += 8 + length;
  }
  return at == b.size();
}

} // namespace

// 12 header bytes and four chunks of 8 + 8 make 76. Only the framing is checked, not the values
// inside.
bool isCompleteStateFile(const std::vector<uint8_t> &bytes) {
  return chunkFile(bytes, 76, "MCLS", {{"KVSI", 8}, {"KVSI", 8}, {"KVSI", 8}, {"KVSI", 8}});
}

// 12 + 4 * (8 + 32) + (8 + 4) = 184. The chunks must come in this order.
bool isCompleteCalibrationFile(const std::vector<uint8_t> &bytes) {
  return chunkFile(bytes, 184, "MCCL",
                   {{"MCCV", 32}, {"MCCV", 32}, {"MCCV", 32}, {"MCCV", 32}, {"MCAC", 4}});
}

} // namespace kvhost::validate

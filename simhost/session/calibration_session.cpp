/*
 * Plays a scripted user through one calibration run and turns what the run left behind into a JSON
 * report. runCalibrationSession fills the shared world with the cameras, the clock mode and the
 * script, then calls the entry, while an idle hook on the queues performs the script's actions.
 * The report functions work afterwards from the GUI's recorded draw calls and text requests and
 * from the stored cameras.dat. The demo functions supply streams and a script that fit the same
 * options.
 */
#include "calibration_session.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>

#include "world/world.h"

namespace sim {

namespace {

constexpr int16_t kCameraTextX = 146;
constexpr int16_t kStatusTextX = 8;

std::string utf8(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// "cameraN" -> N, 0 for any other gadget.
int cameraOfGadget(const std::string &name) {
  // The length test comes first, so name[6] exists and a longer name such as camera12 gives 0;
  // camera5 gives 0 too.
  if (name.size() == 7 && name.compare(0, 6, "camera") == 0 && name[6] >= '1' && name[6] <= '4')
    return name[6] - '0';
  return 0;
}

} // namespace

std::vector<std::u16string> cameraTexts(int camera) {
  const Gui &gui = world().gui;
  const int line = gui.fontHeight() + gui.addHeight();
  std::vector<std::u16string> texts;
  for (const DrawCall &d : gui.draws()) {
    if (d.op != "cgBoxText" || d.args.size() < 2 || d.args[0] != kCameraTextX)
      continue;
    const int64_t y = d.args[1] - (line + 16);
    if (y < 0 || y % (line + 8) != 0 || y / (line + 8) != camera)
      continue;
    texts.push_back(d.text);
  }
  return texts;
}

nlohmann::json statusReport() {
  nlohmann::json lines = nlohmann::json::array();
  for (const DrawCall &d : world().gui.draws()) {
    // The x alone marks a status text here, so kStatusTextX has to match the x at which the window
    // draws its status line.
    if (d.op == "cgBoxText" && !d.args.empty() && d.args[0] == kStatusTextX)
      lines.push_back({{"id", d.textId}, {"text", utf8(d.text)}});
    else if (d.op == "cgFillBackground")
      lines.push_back({{"id", -1}, {"text", ""}});
  }
  return lines;
}

nlohmann::json requesterReport() {
  nlohmann::json shown = nlohmann::json::array();
  for (const TextRequestShown &r : world().gui.textRequests())
    shown.push_back({{"id", r.textId}, {"text", utf8(r.text)}});
  return shown;
}

nlohmann::json calibrationReport(const std::string &home) {
  std::string folder = home;
  if (folder.empty()) {
    // VZHOME is asked only when the caller gave no folder; with neither, no file is read.
    const char *env = std::getenv("VZHOME");
    folder = env != nullptr ? env : "";
  }
  StoredCalibrationFile file;
  if (!folder.empty())
    file =
        readStoredCalibration((std::filesystem::path(workFolder(folder)) / "cameras.dat").string());
  nlohmann::json cameras = nlohmann::json::array();
  for (int k = 0; k < 4; ++k) {
    std::vector<std::u16string> texts = cameraTexts(k);
    uint32_t recordingTime =
        k < static_cast<int>(file.cameras.size()) ? file.cameras[k].recordingTime : 0;
    cameras.push_back({{"camera", k + 1},
                       {"recordingTime", recordingTime},
                       {"text", texts.empty() ? std::string() : utf8(texts.back())}});
  }
  return cameras;
}

SessionResult runCalibrationSession(const CalibrationOptions &options) {
  World &w = world();
  SessionResult session;
  if (!options.home.empty())
    setHomeEnvironment(options.home);
#ifndef _WIN32
  // The host keeps its calendar in UTC: recording dates become calendar seconds and texts
  // without a time zone's shift.
  setenv("TZ", "UTC", 1);
  // tzset makes the C library take up the changed TZ at once, since not every time function
  // rereads it.
  tzset();
#endif
  for (int k = 0; k < 4; ++k)
    w.firewire.setCamera(k + 1, options.cameras[k]);
  w.firewire.connect(1);
  w.firewire.setRealtimeSpeed(options.realtimeSpeed);
  w.clock.setRealtime(options.realtime);

  sim::script().load(options.script, options.scriptName);
  sim::script().setOutputFolder(options.out);
  sim::script().setConfirmSnapshot(options.confirmSnapshot);
  // The speed counts only in real-time mode: a period of 40,000,000 ns at speed 2 becomes
  // 20,000,000 ns, otherwise the period stays as it is.
  sim::script().setFramePeriodNs(
      static_cast<int64_t>(static_cast<double>(framePeriodNs(options.ntsc)) /
                           (options.realtime ? options.realtimeSpeed : 1.0)));
  sim::script().install();
  // The user plugs in the camera they have just selected.
  const std::vector<Action> actions = options.script;
  // The hook owns copies of the actions and of beforeStep but refers to the world, and it reads
  // the index before step() so that it can tell afterwards whether that action was performed.
  w.queues.setIdleHook([&w, actions, before = options.beforeStep] {
    const size_t at = sim::script().nextAction();
    if (before)
      before(at);
    sim::script().step();
    // An index that has not moved means the action is still waiting, so the camera is connected
    // once, when its click has really been performed. Past the last action there is nothing to
    // look up.
    if (at < actions.size() && sim::script().nextAction() > at &&
        actions[at].kind == ActionKind::Click) {
      if (int camera = cameraOfGadget(actions[at].arg); camera != 0)
        w.firewire.connect(camera);
    }
  });

  // The counter's rate as the host knows it: the set one, or in real-time mode the real
  // counter's measured against the steady clock over the session.
  const uint64_t counterBefore = w.clock.counter();
  const auto steadyBefore = std::chrono::steady_clock::now();
  const int32_t result = callRunEntry(options.entry, 0, options.ntsc ? 4u : 0u, session);
  uint64_t counterRate = w.clock.counterRate();
  if (options.realtime) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyBefore).count();
    // Read before real-time mode is switched off below, so both readings come from the same
    // running counter. 54,000,000 counts in 2 seconds give a rate of 27,000,000; no elapsed time
    // gives 0 instead of a division by zero.
    const uint64_t counts = w.clock.counter() - counterBefore;
    counterRate = seconds > 0
                      ? static_cast<uint64_t>(std::llround(static_cast<double>(counts) / seconds))
                      : 0;
  }
  w.queues.setIdleHook(nullptr);
  sim::script().uninstall();
  w.firewire.shutdown();
  w.clock.setRealtime(false);

  finishRun(result, session);
  session.pictures = sim::script().pictures();
  // This assignment replaces the whole report, so the session's own keys can only be added after
  // it.
  session.report = reportBase(result, options.home);
  session.report["calibration"] = calibrationReport(options.home);
  session.report["counterRate"] = counterRate;
  session.report["status"] = statusReport();
  session.report["requesters"] = requesterReport();
  if (session.failed)
    session.report["error"] = session.failure;
  return session;
}

void loadDemoCameras(std::shared_ptr<const dv::Source> cameras[4]) {
  // 18.12.2026 14:03:07 and three cameras whose clocks run a little apart.
  const int64_t base = dv::utcSeconds(2026, 12, 18, 14, 3, 7);
  // Seconds added to the base: camera 2 starts at 14:03:08 and camera 4 at 14:03:09, while cameras
  // 1 and 3 share 14:03:07.
  static const int64_t offsets[4] = {0, 1, 0, 2};
  static const int64_t steps[4] = {5, 12, 19, 24};
  for (int k = 0; k < 4; ++k) {
    dv::SyntheticCamera camera;
    camera.recordingSeconds = base + offsets[k];
    camera.stepFrame = steps[k];
    camera.shade = static_cast<uint8_t>(20 * k);
    cameras[k] = dv::makeSyntheticSource(camera);
  }
}

std::string demoScript() {
  // Each camera is clicked before its measure, because the performed click is what connects its
  // stream.
  return "# Calibrate the four cameras one after the other, then confirm.\n"
         "click camera1\nclick measure\nwait 30\nsnapshot calibrate-camera1\n"
         "click camera2\nclick measure\nwait 30\n"
         "click camera3\nclick measure\nwait 30\n"
         "click camera4\nclick measure\nwait 30\nsnapshot calibrate-all\n"
         "click ok\n";
}

} // namespace sim

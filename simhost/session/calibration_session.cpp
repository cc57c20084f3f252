#include "calibration_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>

#include "world/world.h"

namespace sim {

namespace {

constexpr int16_t kCameraTextX = 146;
constexpr int16_t kStatusTextX = 8;

std::string utf8(const std::u16string& text) {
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

uint32_t bigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

template <typename T> T little(const uint8_t* p) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T(p[i]) << (8 * i));
  return value;
}

// "cameraN" -> N, 0 for any other gadget.
int cameraOfGadget(const std::string& name) {
  if (name.size() == 7 && name.compare(0, 6, "camera") == 0 && name[6] >= '1' && name[6] <= '4')
    return name[6] - '0';
  return 0;
}

} // namespace

StoredCalibrationFile readStoredCalibration(const std::string& path) {
  StoredCalibrationFile result;
  // Only a regular file: a FIFO in its place would block the host.
  std::error_code ec;
  FILE* f = std::filesystem::is_regular_file(path, ec) ? std::fopen(path.c_str(), "rb") : nullptr;
  if (f == nullptr) return result;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "FORM", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "MCCL", 4) != 0)
    return result;
  const size_t end = std::min<size_t>(bytes.size(), size_t{8} + bigEndian(bytes.data() + 4));
  result.valid = true;
  for (size_t at = 12; at + 8 <= end;) {
    const uint8_t* header = bytes.data() + at;
    const uint32_t size = bigEndian(header + 4);
    const uint8_t* data = header + 8;
    if (at + 8 + size > end) break;
    if (std::memcmp(header, "MCCV", 4) == 0 && size >= 32) {
      StoredCalibration c;
      c.startTime = little<uint32_t>(data);
      c.startTsc = little<uint64_t>(data + 4);
      c.recordingTime = little<uint32_t>(data + 12);
      c.microseconds = little<uint32_t>(data + 16);
      c.receiveTsc = little<uint64_t>(data + 20);
      c.receiveLatency = little<uint32_t>(data + 28);
      result.cameras.push_back(c);
    } else if (std::memcmp(header, "MCAC", 4) == 0 && size >= 4) {
      result.selected = static_cast<int32_t>(little<uint32_t>(data));
    }
    at += 8 + size + (size & 1);
  }
  return result;
}

std::vector<std::u16string> cameraTexts(int camera) {
  const Gui& gui = world().gui;
  const int line = gui.fontHeight() + gui.addHeight();
  std::vector<std::u16string> texts;
  for (const DrawCall& d : gui.draws()) {
    if (d.op != "cgBoxText" || d.args.size() < 2 || d.args[0] != kCameraTextX) continue;
    const int64_t y = d.args[1] - (line + 16);
    if (y < 0 || y % (line + 8) != 0 || y / (line + 8) != camera) continue;
    texts.push_back(d.text);
  }
  return texts;
}

nlohmann::json statusReport() {
  nlohmann::json lines = nlohmann::json::array();
  for (const DrawCall& d : world().gui.draws()) {
    if (d.op == "cgBoxText" && !d.args.empty() && d.args[0] == kStatusTextX)
      lines.push_back({{"id", d.textId}, {"text", utf8(d.text)}});
    else if (d.op == "cgFillBackground")
      lines.push_back({{"id", -1}, {"text", ""}});
  }
  return lines;
}

nlohmann::json requesterReport() {
  nlohmann::json shown = nlohmann::json::array();
  for (const TextRequestShown& r : world().gui.textRequests())
    shown.push_back({{"id", r.textId}, {"text", utf8(r.text)}});
  return shown;
}

std::vector<ClockOffset> clockOffsets(const StoredCalibrationFile& file, uint64_t counterRate) {
  std::vector<ClockOffset> offsets;
  if (counterRate == 0) return offsets;
  const double rate = static_cast<double>(counterRate);
  for (size_t k = 0; k < file.cameras.size() && k < 4; ++k) {
    const StoredCalibration& c = file.cameras[k];
    if (c.recordingTime == 0) continue;
    // The step to recordingTime happened `microseconds` past a whole number of seconds after
    // the capture's start; the counters give that whole number.
    const double sinceStartUs = static_cast<double>(c.receiveTsc - c.startTsc) * 1e6 / rate -
                                static_cast<double>(c.receiveLatency);
    const double wholeSeconds = std::round((sinceStartUs - static_cast<double>(c.microseconds)) / 1e6);
    ClockOffset o;
    o.camera = static_cast<int>(k) + 1;
    o.recordingTime = c.recordingTime;
    o.stepUs = static_cast<double>(c.startTsc) * 1e6 / rate + wholeSeconds * 1e6 +
               static_cast<double>(c.microseconds);
    offsets.push_back(o);
  }
  for (ClockOffset& o : offsets) {
    const ClockOffset& ref = offsets.front();
    // A clock that reached the same second earlier runs ahead.
    o.offsetMs = ((static_cast<double>(o.recordingTime) - static_cast<double>(ref.recordingTime)) * 1e6 -
                  (o.stepUs - ref.stepUs)) / 1000.0;
  }
  return offsets;
}

nlohmann::json calibrationReport(const std::string& home) {
  std::string folder = home;
  if (folder.empty()) {
    const char* env = std::getenv("VZHOME");
    folder = env != nullptr ? env : "";
  }
  StoredCalibrationFile file;
  if (!folder.empty())
    file = readStoredCalibration((std::filesystem::path(workFolder(folder)) / "cameras.dat").string());
  nlohmann::json cameras = nlohmann::json::array();
  for (int k = 0; k < 4; ++k) {
    std::vector<std::u16string> texts = cameraTexts(k);
    uint32_t recordingTime = k < static_cast<int>(file.cameras.size()) ? file.cameras[k].recordingTime : 0;
    cameras.push_back({{"camera", k + 1},
                       {"recordingTime", recordingTime},
                       {"text", texts.empty() ? std::string() : utf8(texts.back())}});
  }
  return cameras;
}

SessionResult runCalibrationSession(const CalibrationOptions& options) {
  World& w = world();
  SessionResult session;
  if (!options.home.empty()) setHomeEnvironment(options.home);
#ifndef _WIN32
  // The host keeps its calendar in UTC: recording dates become calendar seconds and texts
  // without a time zone's shift.
  setenv("TZ", "UTC", 1);
  tzset();
#endif
  for (int k = 0; k < 4; ++k) w.firewire.setCamera(k + 1, options.cameras[k]);
  w.firewire.connect(1);
  w.firewire.setRealtimeSpeed(options.realtimeSpeed);
  w.clock.setRealtime(options.realtime);

  sim::script().load(options.script, options.scriptName);
  sim::script().setOutputFolder(options.out);
  sim::script().setConfirmSnapshot(options.confirmSnapshot);
  sim::script().setFramePeriodNs(static_cast<int64_t>(static_cast<double>(framePeriodNs(options.ntsc)) /
                                                 (options.realtime ? options.realtimeSpeed : 1.0)));
  sim::script().install();
  // The user plugs in the camera they have just selected.
  const std::vector<Action> actions = options.script;
  w.queues.setIdleHook([&w, actions, before = options.beforeStep] {
    const size_t at = sim::script().nextAction();
    if (before) before(at);
    sim::script().step();
    if (at < actions.size() && sim::script().nextAction() > at && actions[at].kind == ActionKind::Click) {
      if (int camera = cameraOfGadget(actions[at].arg); camera != 0) w.firewire.connect(camera);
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
    const uint64_t counts = w.clock.counter() - counterBefore;
    counterRate = seconds > 0 ? static_cast<uint64_t>(std::llround(static_cast<double>(counts) / seconds)) : 0;
  }
  w.queues.setIdleHook(nullptr);
  sim::script().uninstall();
  w.firewire.shutdown();
  w.clock.setRealtime(false);

  finishRun(result, session);
  session.pictures = sim::script().pictures();
  session.report = reportBase(result, options.home);
  session.report["calibration"] = calibrationReport(options.home);
  session.report["counterRate"] = counterRate;
  session.report["status"] = statusReport();
  session.report["requesters"] = requesterReport();
  if (session.failed) session.report["error"] = session.failure;
  return session;
}

void loadDemoCameras(std::shared_ptr<const dv::Source> cameras[4]) {
  // 18.12.2026 14:03:07 and three cameras whose clocks run a little apart.
  const int64_t base = dv::utcSeconds(2026, 12, 18, 14, 3, 7);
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
  return "# Calibrate the four cameras one after the other, then confirm.\n"
         "click camera1\nclick measure\nwait 30\nsnapshot calibrate-camera1\n"
         "click camera2\nclick measure\nwait 30\n"
         "click camera3\nclick measure\nwait 30\n"
         "click camera4\nclick measure\nwait 30\nsnapshot calibrate-all\n"
         "click ok\n";
}

} // namespace sim

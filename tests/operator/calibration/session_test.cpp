// Calibration runs end to end: the operator's entry, its window driven by the scripted user,
// DV cameras on the simulated FireWire bus, and the calibration file, log and screen it leaves.
#include "calibration_support.h"
#include "child_process.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

using namespace caltest;
namespace dv = sim::dv;

namespace {

const int64_t kBase = dv::utcSeconds(2026, 12, 18, 14, 3, 7);
// The receive starts with the run; startCapture lets 1.1 s pass, in which frames 0..26 queue
// up. The first frame that arrives after a measurement is armed at once is frame 27.
constexpr uint64_t kFirstArmedFrame = 27;

std::shared_ptr<const dv::Source> camera(int64_t step, int64_t seconds = kBase,
                                         dv::RecordingPacks packs = dv::RecordingPacks::Present) {
  dv::SyntheticCamera c;
  c.recordingSeconds = seconds;
  c.stepFrame = step;
  c.packs = packs;
  return dv::makeSyntheticSource(c);
}

// A camera whose clock stands still.
class StillCamera : public dv::Source {
public:
  explicit StillCamera(int64_t seconds)
      : frame_(dv::makeFrame({false, dv::RecordingPacks::Present, seconds, 0, 0})) {}
  bool ntsc() const override { return false; }
  void frame(uint64_t, uint8_t *out) const override {
    std::copy(frame_.begin(), frame_.end(), out);
  }

private:
  std::vector<uint8_t> frame_;
};

CameraCalibration recordAt(const Bytes &file, int camera) {
  CameraCalibration c{};
  std::memcpy(&c, file.data() + 12 + 40 * camera + 8, sizeof c);
  return c;
}

uint32_t selectedIn(const Bytes &file) {
  uint32_t v = 0;
  std::memcpy(&v, file.data() + 180, 4);
  return v;
}

// The status line's texts as drawn, by resource id (-1 = cleared).
std::vector<int> statusDraws(size_t from = 0) {
  std::vector<int> ids;
  const auto &draws = sim::world().gui.draws();
  for (size_t i = from; i < draws.size(); ++i) {
    const auto &d = draws[i];
    if (d.op == "cgBoxText" && !d.args.empty() && d.args[0] == 8)
      ids.push_back(d.textId);
    if (d.op == "cgFillBackground")
      ids.push_back(-1);
  }
  return ids;
}

size_t traceCount() {
  size_t n = 0;
  for (const auto &e : sim::world().log.entries())
    if (e.level == LOG_TRACE && e.source == KV_SOURCE_CALIBRATION)
      ++n;
  return n;
}

class SessionTest : public CalibrationTest {
protected:
  void store(const CameraCalibration *records, uint32_t selected) {
    std::filesystem::create_directories(calibrationFile().parent_path());
    ASSERT_TRUE(writeCalibrationFile(calibrationFile().string().c_str(), records, selected));
  }
};

} // namespace

// The main path: arm, wait for the camera's clock to step, confirm.
TEST_F(SessionTest, MeasuresTheFirstNewSecondAfterArming) {
  struct Case {
    int64_t step;        // the camera clock's phase
    uint64_t completeAt; // the frame that carries the first new second after arming
    int64_t second;      // its recording second, from kBase
  };
  // Frame 27 is the first one seen armed: its own second never completes the measurement,
  // even when the clock stepped right at it.
  const Case cases[] = {{10, 35, 2}, {2, 52, 3}, {3, 28, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE("step at frame " + std::to_string(c.step));
    TearDown();
    SetUp();
    sim::World &w = sim::world();
    w.clock.setCounterRate(2'400'000'000);
    w.clock.setCounterStart(5'000'000'000'000);
    w.firewire.setLatency(777);
    options.cameras[0] = camera(c.step);
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    // Before "click ok": the measurement has switched the measure button off.
    bool looked = false;
    options.beforeStep = [&](size_t next) {
      // The wait of 40 frames has passed once frame 66 has arrived.
      if (next != 2 || looked || w.firewire.framesDelivered() < kFirstArmedFrame + 40)
        return;
      looked = true;
      const sim::Gadget *measure = w.gui.findByName("measure");
      ASSERT_NE(measure, nullptr);
      EXPECT_FALSE(measure->selected);
      EXPECT_EQ(measure->inactivations, 1);
    };
    run("click measure\nwait 40\nclick ok\n");
    EXPECT_TRUE(looked);
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(session.result, 0);

    const Bytes file = readFile(calibrationFile());
    ASSERT_EQ(file.size(), 184u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 12),
              Bytes({'F', 'O', 'R', 'M', 0, 0, 0, 176, 'M', 'C', 'C', 'L'}));
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(Bytes(file.begin() + 12 + 40 * k, file.begin() + 20 + 40 * k),
                Bytes({'M', 'C', 'C', 'V', 0, 0, 0, 32}));
    EXPECT_EQ(Bytes(file.begin() + 172, file.begin() + 180),
              Bytes({'M', 'C', 'A', 'C', 0, 0, 0, 4}));
    EXPECT_EQ(selectedIn(file), 0u);

    const auto deliveries = w.firewire.deliveries();
    ASSERT_GT(deliveries.size(), c.completeAt);
    const auto &frame = deliveries[c.completeAt];
    const CameraCalibration r = recordAt(file, 0);
    EXPECT_EQ(r.recordingTime, static_cast<uint32_t>(kBase + c.second));
    EXPECT_EQ(uint64_t{r.receiveTsc}, frame.counter);
    EXPECT_EQ(r.receiveLatency, 777u);
    // The start reference is taken 10 ticks (100 ms) into the capture.
    EXPECT_EQ(uint64_t{r.startTsc}, 5'000'000'000'000ull + 240'000'000ull);
    EXPECT_GE(r.startTime, before);
    EXPECT_LE(r.startTime, after);
    const double elapsed =
        std::round(static_cast<double>(r.receiveTsc - r.startTsc) * 1e6 / 2'400'000'000.0);
    EXPECT_EQ(r.microseconds, (static_cast<uint32_t>(elapsed) - 777u) % 1000000u);
    for (int k = 1; k < 4; ++k)
      EXPECT_TRUE(sameRecord(recordAt(file, k), CameraCalibration{})) << k;

    // Waiting for the next second was shown; no requester for camera 1.
    EXPECT_NE(std::find(statusDraws().begin(), statusDraws().end(), 317), statusDraws().end());
    EXPECT_TRUE(w.gui.textRequests().empty());
    EXPECT_EQ(session.report["calibration"][0]["recordingTime"], r.recordingTime);
    EXPECT_EQ(session.report["calibration"][0]["text"],
              c.second == 2 ? "18.12.2026 14:03:09" : "18.12.2026 14:03:10");
    EXPECT_EQ(session.report["calibration"][1]["text"], "not calibrated");
    EXPECT_EQ(errorCount(), 0u);
    EXPECT_TRUE(w.recorder.live().empty());
    EXPECT_TRUE(w.recorder.violations().empty());
    EXPECT_EQ(activeCalibration.load(), nullptr);
  }
}

// A clock that never steps never completes; confirming without camera 1 asks, then writes.
TEST_F(SessionTest, StillClockNeverCompletes) {
  options.cameras[0] = std::make_shared<StillCamera>(kBase);
  run("click measure\nwait 80\nclick ok\nanswer yes\n");
  EXPECT_EQ(session.result, 0);
  std::vector<int> status = statusDraws();
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back(), 317);
  ASSERT_EQ(sim::world().gui.textRequests().size(), 1u);
  EXPECT_EQ(sim::world().gui.textRequests()[0].textId, 319);
  EXPECT_EQ(sim::world().gui.textRequests()[0].flags, 1u);
  const Bytes file = readFile(calibrationFile());
  ASSERT_EQ(file.size(), 184u);
  EXPECT_EQ(recordAt(file, 0).recordingTime, 0u);
  EXPECT_EQ(session.report["calibration"][0]["text"], "not calibrated");
}

TEST_F(SessionTest, StatusTexts) {
  // Frames without a recording time: one trace line each, the text drawn once.
  options.cameras[0] = camera(0, kBase, dv::RecordingPacks::NoInformation);
  run("click measure\nwait 10\nclick ok\nanswer yes\n");
  EXPECT_EQ(session.result, 0);
  EXPECT_EQ(statusDraws(), std::vector<int>({314}));
  EXPECT_EQ(traceCount(), 10u);

  // A second run draws it again on its new status line.
  const size_t drawn = sim::world().gui.draws().size();
  run("click measure\nwait 3\nclick cancel\n");
  EXPECT_EQ(statusDraws(drawn), std::vector<int>({314}));

  // Status 3 while armed shows 312 (also for a camera without a stream); other statuses are
  // ignored and leave the measurement as it was; frames while nothing is armed clear the line.
  TearDown();
  SetUp();
  options.cameras[0] = camera(10);
  for (uint64_t k = 28; k < 33; ++k)
    sim::world().firewire.injectStatus(k, 3);
  for (uint64_t k = 33; k < 40; ++k)
    sim::world().firewire.injectStatus(k, 5);
  run("click measure\nwait 12\nclick measure\nwait 2\nclick camera2\nclick measure\nwait 2\nclick "
      "cancel\n");
  EXPECT_EQ(statusDraws(), std::vector<int>({317, 312, -1, 312}));
}

TEST_F(SessionTest, ConstructionFailures) {
  for (const char *op : {"resLoadStrings", "cgAllocGadExt", "msgQCreate", "wdCreate"}) {
    SCOPED_TRACE(op);
    TearDown();
    SetUp();
    sim::world().recorder.failAt(op, 1);
    options.cameras[0] = camera(5);
    run("click ok\n");
    EXPECT_EQ(session.result, -1);
    EXPECT_EQ(errorCount(), 1u);
    EXPECT_EQ(sim::world().gui.windowsCreated(), 0);
    EXPECT_TRUE(sim::world().recorder.live().empty());
    EXPECT_TRUE(sim::world().recorder.violations().empty());
    EXPECT_FALSE(std::filesystem::exists(calibrationFile()));
  }
}

TEST_F(SessionTest, StartCaptureFailures) {
  for (const char *op : {"fwActivateIsoc", "fwStartReceive"}) {
    SCOPED_TRACE(op);
    TearDown();
    SetUp();
    sim::world().recorder.failAt(op, 1);
    options.cameras[0] = camera(5);
    run("click ok\n");
    EXPECT_EQ(session.result, -1);
    EXPECT_EQ(errorCount(), 2u); // startCapture's and the run's
    EXPECT_EQ(sim::world().gui.windowsCreated(), 1);
    EXPECT_TRUE(sim::world().gui.windows().empty());
    EXPECT_FALSE(sim::world().firewire.active());
    EXPECT_FALSE(sim::world().firewire.receiving());
    EXPECT_TRUE(sim::world().recorder.live().empty());
    EXPECT_TRUE(sim::world().recorder.violations().empty());
    EXPECT_FALSE(std::filesystem::exists(calibrationFile()));
  }
}

// The host throws out of the loop's wait while a measurement is armed: the run still counts
// as done, and the capture, the window and every resource are gone before it returns.
TEST_F(SessionTest, ExceptionFromTheLoopStopsTheCaptureAndGivesZero) {
  options.cameras[0] = camera(5);
  options.beforeStep = [](size_t next) {
    if (next == 1)
      throw std::runtime_error("the host gives up");
  };
  options.script = sim::parseScript("click measure\nwait 3\nclick ok\n", "script");
  session = sim::runCalibrationSession(options);
  EXPECT_EQ(session.result, 0);
  EXPECT_EQ(errorCount(), 1u);
  EXPECT_EQ(sim::world().gui.windowsCreated(), 1);
  EXPECT_TRUE(sim::world().gui.windows().empty());
  EXPECT_FALSE(sim::world().firewire.receiving());
  EXPECT_FALSE(sim::world().firewire.active());
  EXPECT_TRUE(sim::world().recorder.live().empty());
  EXPECT_TRUE(sim::world().recorder.violations().empty());
  EXPECT_EQ(activeCalibration.load(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(calibrationFile()));
}

TEST_F(SessionTest, DamagedFileKeepsTheWindowClosed) {
  const Bytes whole = form("MCCL", {chunk("MCCV", recordBytes(sampleRecord(1)))});
  const Bytes damaged(whole.begin(), whole.end() - 5);
  writeFile(calibrationFile(), damaged);
  options.cameras[0] = camera(5);
  run("click ok\n");
  EXPECT_EQ(session.result, -1);
  EXPECT_EQ(errorCount(), 3u); // the reader's, the panel's and the run's
  EXPECT_EQ(sim::world().gui.windowsCreated(), 0);
  EXPECT_TRUE(sim::world().recorder.live().empty());
  EXPECT_EQ(readFile(calibrationFile()), damaged);
}

TEST_F(SessionTest, CancelAndCloseLeaveTheFile) {
  CameraCalibration old[4] = {sampleRecord(1), {}, sampleRecord(3), {}};
  store(old, 2);
  const Bytes before = readFile(calibrationFile());
  for (const char *leave : {"click cancel", "close"}) {
    SCOPED_TRACE(leave);
    sim::resetWorld();
    options.cameras[2] = camera(10);
    run(std::string("click measure\nwait 40\n") + leave + "\n");
    EXPECT_EQ(session.result, 0);
    EXPECT_EQ(readFile(calibrationFile()), before);
    // The stored cameras were shown, camera 3 selected as stored.
    EXPECT_EQ(session.report["calibration"][0]["recordingTime"], old[0].recordingTime);
    EXPECT_NE(session.report["calibration"][0]["text"], "not calibrated");
    EXPECT_EQ(session.report["calibration"][1]["text"], "not calibrated");
  }
}

TEST_F(SessionTest, ClearAndClearAll) {
  options.cameras[0] = camera(10);
  options.cameras[1] = camera(20, kBase + 100);
  run("click measure\nwait 40\nclick camera2\nclick measure\nwait 40\nclick ok\n");
  Bytes file = readFile(calibrationFile());
  ASSERT_EQ(file.size(), 184u);
  EXPECT_NE(recordAt(file, 0).recordingTime, 0u);
  EXPECT_GT(recordAt(file, 1).recordingTime,
            static_cast<uint32_t>(kBase + 100)); // camera 2's own clock
  EXPECT_EQ(selectedIn(file), 1u);

  // Clear the selected camera (2), keep camera 1.
  sim::resetWorld();
  run("click clear\nclick ok\n");
  Bytes cleared = readFile(calibrationFile());
  EXPECT_TRUE(sameRecord(recordAt(cleared, 0), recordAt(file, 0)));
  EXPECT_TRUE(sameRecord(recordAt(cleared, 1), CameraCalibration{}));
  EXPECT_EQ(session.report["calibration"][1]["text"], "not calibrated");

  // Clear all: four records of zeros, camera 1's requester, written all the same.
  sim::resetWorld();
  run("click clearall\nclick ok\nanswer no\n");
  Bytes none = readFile(calibrationFile());
  ASSERT_EQ(none.size(), 184u);
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(sameRecord(recordAt(none, k), CameraCalibration{})) << k;
  EXPECT_EQ(selectedIn(none), 1u);
  EXPECT_EQ(sim::world().gui.textRequests().size(), 1u);
}

// Selecting another camera while armed restarts the measurement for it; the camera selected
// when it was armed keeps its cleared record.
TEST_F(SessionTest, SelectingAnotherCameraWhileArmed) {
  CameraCalibration old[4] = {sampleRecord(1), {}, {}, {}};
  store(old, 0);
  options.cameras[0] = camera(10);
  options.cameras[3] = camera(10, kBase + 3600);
  run("click measure\nwait 2\nclick camera4\nwait 40\nclick ok\nanswer yes\n");
  const Bytes file = readFile(calibrationFile());
  EXPECT_TRUE(sameRecord(recordAt(file, 0), CameraCalibration{}));
  EXPECT_EQ(recordAt(file, 3).recordingTime, static_cast<uint32_t>(kBase + 3600 + 2));
  EXPECT_EQ(selectedIn(file), 3u);
}

TEST_F(SessionTest, MissingWatchdogSampleGivesZeroMicroseconds) {
  sim::world().recorder.failAt("wdStart", 2);
  options.cameras[0] = camera(10);
  run("click measure\nwait 40\nclick ok\n");
  EXPECT_EQ(session.result, 0);
  const CameraCalibration r = recordAt(readFile(calibrationFile()), 0);
  EXPECT_EQ(r.recordingTime, static_cast<uint32_t>(kBase + 2));
  EXPECT_EQ(r.microseconds, 0u);
  EXPECT_EQ(errorCount(), 1u);
}

TEST_F(SessionTest, LeftoverBesideTheFileNeverBlocksTheSave) {
  CameraCalibration old[4] = {sampleRecord(1), sampleRecord(2), {}, {}};
  store(old, 1);
  std::filesystem::create_directories(calibrationFile().string() + ".new");
  run("click clearall\nclick ok\nanswer yes\n");
  EXPECT_EQ(session.result, 0);
  EXPECT_EQ(errorCount(), 0u);
  EXPECT_EQ(recordAt(readFile(calibrationFile()), 0).recordingTime, 0u);
}

// What a user may not write, and what is no file, in the calibration file's place: kept as
// it is, an error logged for the write, and the run never waits on it. Run by an unprivileged
// user too, for whom the file's permissions apply.
TEST_F(SessionTest, FileThatCannotBeWrittenIsKept) {
  CameraCalibration old[4] = {sampleRecord(1), {}, sampleRecord(3), {}};
  const bool root = geteuid() == 0;
  std::filesystem::create_directories(calibrationFile().parent_path());
  std::filesystem::permissions(calibrationFile().parent_path(), std::filesystem::perms::all);
  for (const char *kind : {"read-only", "fifo"}) {
    for (bool unprivileged : {false, true}) {
      if (std::string(kind) == "read-only" && !unprivileged && root)
        continue; // root may write it
      SCOPED_TRACE(std::string(kind) + (unprivileged ? " unprivileged" : ""));
      std::filesystem::remove(calibrationFile());
      Bytes before;
      if (std::string(kind) == "fifo") {
        ASSERT_EQ(mkfifo(calibrationFile().c_str(), 0666), 0);
      } else {
        store(old, 2);
        before = readFile(calibrationFile());
        if (root) {
          ASSERT_EQ(chown(calibrationFile().c_str(), kvtest::unprivilegedUid(),
                          kvtest::unprivilegedGid()),
                    0);
        }
        std::filesystem::permissions(calibrationFile(), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
      }
      const std::string outcome = kvtest::runInChild({unprivileged, 30}, [&] {
        sim::resetWorld();
        run("click clearall\nclick ok\nanswer yes\n");
        EXPECT_EQ(session.result, 0);
        EXPECT_EQ(errorCount(), 2u); // the writer's and the loop's
        if (before.empty())
          EXPECT_TRUE(std::filesystem::is_fifo(calibrationFile()));
        else
          EXPECT_EQ(readFile(calibrationFile()), before);
      });
      EXPECT_EQ(outcome, "");
    }
  }
}

// The receive and the watchdog call the operator from their own threads.
TEST_F(SessionTest, RealTime) {
  sim::world().clock.setClockRate(1000);
  options.cameras[0] = camera(10);
  options.realtime = true;
  options.realtimeSpeed = 2.0;
  run("click measure\nwait 30\nclick ok\n");
  EXPECT_EQ(session.result, 0);
  const CameraCalibration r = recordAt(readFile(calibrationFile()), 0);
  EXPECT_NE(r.recordingTime, 0u);
  EXPECT_LT(r.microseconds, 1000000u);
  EXPECT_GT(uint64_t{r.receiveTsc}, uint64_t{r.startTsc});
  EXPECT_EQ(errorCount(), 0u);
  EXPECT_TRUE(sim::world().recorder.live().empty());
}

// With the NTSC bit in the request the receive runs at 29.97 frames per second.
TEST_F(SessionTest, NtscTiming) {
  dv::SyntheticCamera c;
  c.ntsc = true;
  c.recordingSeconds = kBase;
  c.stepFrame = 4;
  options.cameras[0] = dv::makeSyntheticSource(c);
  options.ntsc = true;
  run("click measure\nwait 40\nclick ok\n");
  EXPECT_EQ(session.result, 0);
  const auto deliveries = sim::world().firewire.deliveries();
  ASSERT_GT(deliveries.size(), 60u);
  // Frame k arrives (k + 1) × 1001/30 ms after the start of the receive.
  const int64_t start = deliveries[0].atNs - 33'366'666;
  EXPECT_EQ(deliveries[59].atNs - start, 2'002'000'000);
  EXPECT_EQ(sim::world().recorder.calls("fwStartReceive").at(0).args.at(2), 1); // the norm flag
  const CameraCalibration r = recordAt(readFile(calibrationFile()), 0);
  // 1.1 s of start-up: frames 0..31 queue up, so frame 32 is the first one armed; the clock
  // steps at frames 4, 34, 64, ...
  EXPECT_EQ(r.recordingTime, static_cast<uint32_t>(kBase + 2));
  EXPECT_EQ(uint64_t{r.receiveTsc}, deliveries[34].counter);
}

// The clocks' offsets from the calibration records match the synthesized cameras: a camera
// whose clock shows `offset` more seconds and steps `phase` frames later stands
// offset - phase × 40 ms apart.
TEST_F(SessionTest, ClockOffsetsMatchTheSynthesizedPhases) {
  struct Case {
    int64_t offsets[4];
    int64_t steps[4];
  } cases[] = {
      {{0, 1, 0, 2}, {5, 12, 19, 24}},
      {{0, 0, 0, 0}, {0, 24, 1, 23}},
      {{3, -2, 0, 60}, {24, 0, 12, 7}},
  };
  const int64_t base = sim::dv::utcSeconds(2069, 12, 31, 23, 58, 30);
  for (const Case &c : cases) {
    sim::resetWorld();
    std::filesystem::remove(calibrationFile());
    std::filesystem::create_directories(options.out);
    for (int k = 0; k < 4; ++k) {
      sim::dv::SyntheticCamera camera;
      camera.recordingSeconds = base + c.offsets[k];
      camera.stepFrame = c.steps[k];
      options.cameras[k] = sim::dv::makeSyntheticSource(camera);
    }
    sim::world().clock.setCounterRate(2'400'000'017ull); // not a multiple of the frame rate
    run(sim::demoScript());
    const sim::StoredCalibrationFile file = sim::readStoredCalibration(calibrationFile().string());
    const auto offsets = sim::clockOffsets(file, sim::world().clock.counterRate());
    ASSERT_EQ(offsets.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      const double expected = 1000.0 * static_cast<double>(c.offsets[k] - c.offsets[0]) -
                              40.0 * static_cast<double>(c.steps[k] - c.steps[0]);
      EXPECT_NEAR(offsets[static_cast<size_t>(k)].offsetMs, expected, 0.002) << "camera " << k + 1;
    }
  }
  // Without a counter rate there are no offsets to give.
  EXPECT_TRUE(sim::clockOffsets(sim::readStoredCalibration(calibrationFile().string()), 0).empty());
}

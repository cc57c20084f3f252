// kvhost calibrate as an outside user runs it: the built host program loading the built
// plug-in, DV files and scripts written to a folder, the report and the exit status read back.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/kvhost_run.h"
#include "media/dv.h"
#include "session/calibration_session.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HostRun;
using kvtest::slurp;

class KvhostTest : public kvtest::ScratchFolderTest {
protected:
  KvhostTest() : ScratchFolderTest("kvcal-host-") {}

  // A DV file of `frames` frames of a synthesized camera.
  void writeDv(const std::string &name, const sim::dv::SyntheticCamera &camera,
               uint64_t frames) const {
    auto source = sim::dv::makeSyntheticSource(camera);
    std::vector<uint8_t> frame(sim::dv::frameSize(camera.ntsc));
    std::ofstream o(dir / name, std::ios::binary);
    for (uint64_t i = 0; i < frames; ++i) {
      source->frame(i, frame.data());
      o.write(reinterpret_cast<const char *>(frame.data()),
              static_cast<std::streamsize>(frame.size()));
    }
  }

  HostRun kvhost(const std::string &args) const {
    return runInFolder("'" KV_KVHOST "' calibrate --plugin '" KV_PLUGIN "' " + args);
  }
  nlohmann::json report(const std::string &name = "report.json") const {
    return nlohmann::json::parse(slurp(dir / name));
  }
};

uint32_t word(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint64_t quad(const std::vector<uint8_t> &b, size_t at) {
  return word(b, at) | (uint64_t(word(b, at + 4)) << 32);
}

std::vector<uint8_t> fromHex(const std::string &hex) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

} // namespace

// Camera 1 from a DV file whose second steps at frame 37; re-arming after the measurement shows
// the measure button was set off; camera 3 has no stream (312); camera 2 selected while armed
// takes the measurement; no requester since camera 1 is calibrated.
TEST_F(KvhostTest, ScriptedSessionFromDvFiles) {
  const int64_t base = sim::dv::utcSeconds(2026, 12, 18, 14, 3, 7);
  sim::dv::SyntheticCamera one;
  one.recordingSeconds = base;
  one.stepFrame = 12; // steps at 12, 37, 62, ...
  writeDv("one.dv", one, 200);
  sim::dv::SyntheticCamera two;
  two.recordingSeconds = base + 5;
  two.stepFrame = 20;
  writeDv("two.dv", two, 200);
  write("s.txt", "click camera1\nclick measure\nwait 40\n"
                 "# armed again: the measurement above set the button off\n"
                 "click measure\nwait 40\n"
                 "click camera3\nclick measure\nwait 3\nclick camera2\nwait 30\nclick ok\n");
  HostRun r =
      kvhost("--dv 1=one.dv --dv 2=two.dv --script s.txt --home h --out o --report report.json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  nlohmann::json rep = report();
  EXPECT_EQ(rep["result"], 0);
  // The capture's first second takes frames 0..24; the first arming measures the step at
  // frame 37, the second arming (at frame 65) the step at frame 87, which arrives 88 frame
  // periods after the receive began.
  const std::vector<uint8_t> file = fromHex(rep["files"]["cameras.dat"].get<std::string>());
  ASSERT_EQ(file.size(), 184u);
  EXPECT_EQ(word(file, 12 + 8 + 12), base + 4);           // camera 1: recordingTime
  EXPECT_EQ(quad(file, 12 + 8 + 20), 88ull * 40'000'000); // receiveTsc of frame 87
  EXPECT_EQ(quad(file, 12 + 8 + 4), 100'000'000ull);      // startTsc, 10 ticks in
  EXPECT_EQ(word(file, 12 + 8 + 16), (88u * 40'000 - 100'000 - 1250) % 1'000'000); // microseconds
  EXPECT_EQ(word(file, 12 + 8 + 28), 1250u);                                       // receiveLatency
  EXPECT_EQ(rep["calibration"][0]["text"], "18.12.2026 14:03:11");
  EXPECT_EQ(rep["calibration"][0]["recordingTime"], base + 4);
  // Camera 2 selected at frame 108: its first step after that is frame 120.
  EXPECT_EQ(word(file, 52 + 8 + 12), base + 5 + 5);
  EXPECT_EQ(quad(file, 52 + 8 + 20), 121ull * 40'000'000);
  EXPECT_EQ(word(file, 52 + 8), word(file, 12 + 8)); // one capture, one startTime
  EXPECT_EQ(rep["calibration"][2]["recordingTime"], 0);
  EXPECT_EQ(word(file, 180), 1u); // camera 2 selected
  std::vector<int> ids;
  for (const auto &s : rep["status"])
    ids.push_back(s["id"].get<int>());
  EXPECT_EQ(ids, std::vector<int>({317, -1, 317, -1, 312, 317, -1}));
  EXPECT_TRUE(rep["requesters"].empty());
}

// Armed shortly before the end of a DV file, the calibration measures a step of the clock
// after the file starts again: the camera's clock runs on, it does not go back to the seconds
// at the file's start.
TEST_F(KvhostTest, ArmedNearTheEndOfALoopingFile) {
  const int64_t base = sim::dv::utcSeconds(2026, 12, 18, 14, 3, 7);
  sim::dv::SyntheticCamera one;
  one.recordingSeconds = base;
  one.stepFrame = 12; // steps at 12 and 37 in the file, then at 62 and 87 in its repeat
  writeDv("one.dv", one, 50);
  write("s.txt", "click camera1\nwait 45\nclick measure\nwait 30\nclick ok\n");
  const HostRun r = kvhost("--dv 1=one.dv --script s.txt --home h --report report.json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json rep = report();
  // The step it measures, frame 87 (the file's frame 37 again), is to the camera's fourth
  // second after `base`, not to the file's second.
  EXPECT_EQ(rep["calibration"][0]["recordingTime"], base + 4);
  const std::vector<uint8_t> file = fromHex(rep["files"]["cameras.dat"].get<std::string>());
  ASSERT_EQ(file.size(), 184u);
  EXPECT_EQ(word(file, 12 + 8 + 12), base + 4);
  EXPECT_EQ(quad(file, 12 + 8 + 20), 88ull * 40'000'000); // frame 87 arrives 88 periods in
}

// A stream without a recording time shows 314; confirming with camera 1 uncalibrated asks
// (319) and writes all the same; a damaged file keeps the window closed and stays as it is.
TEST_F(KvhostTest, NoRecordingTimeUncalibratedConfirmAndDamagedFile) {
  sim::dv::SyntheticCamera none;
  none.packs = sim::dv::RecordingPacks::NoInformation;
  writeDv("none.dv", none, 10);
  write("s.txt", "click measure\nwait 5\nclick ok\nanswer no\n");
  HostRun r = kvhost("--dv 1=none.dv --script s.txt --home h --report report.json");
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json rep = report();
  ASSERT_FALSE(rep["status"].empty());
  EXPECT_EQ(rep["status"][0]["id"], 314);
  ASSERT_EQ(rep["requesters"].size(), 1u);
  EXPECT_EQ(rep["requesters"][0]["id"], 319);
  EXPECT_EQ(rep["files"]["cameras.dat"].get<std::string>().size(), 2 * 184u);

  const fs::path calibration = dir / "h" / "programs" / "kvartet" / "cameras.dat";
  const std::string damaged = std::string("FORM\0\0\0\xff"
                                          "MCCLMCCV\0\0\0\x20"
                                          "abc",
                                          23);
  std::ofstream(calibration, std::ios::binary) << damaged;
  r = kvhost("--dv 1=none.dv --script s.txt --home h --report report.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(report()["result"], -1);
  EXPECT_EQ(slurp(calibration), damaged);
}

// Bad input: one line naming the file (and line) and the problem, exit status 2.
TEST_F(KvhostTest, ErrorsAreOneClearLine) {
  write("text.dv", "hello, not a DV stream");
  write("zeros.dv", std::string(120000, '\0'));
  write("bad.txt", "click camera1\nfrobnicate now\n");
  struct Case {
    std::string args, expected;
  } cases[] = {
      {"--dv 1=text.dv", "kvhost calibrate: text.dv: not a DV file"},
      {"--dv 1=zeros.dv", "kvhost calibrate: zeros.dv: frame 0, sequence 0, block 1:"},
      {"--dv 1=missing.dv", "kvhost calibrate: missing.dv: cannot be read: does not exist"},
      {"--dv 5=text.dv", "kvhost calibrate: --dv 5=text.dv: expected N=FILE"},
      {"--dv", "kvhost calibrate: --dv needs N=FILE"},
      {"--script bad.txt", "kvhost calibrate: bad.txt:2: unknown action 'frobnicate'"},
      {"--bogus", "kvhost calibrate: unknown option '--bogus'"},
  };
  for (const Case &c : cases) {
    HostRun r = kvhost(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err.rfind(c.expected, 0), 0u) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
  HostRun help = kvhost("--help");
  EXPECT_EQ(help.status, 0);
  for (const char *option :
       {"--dv", "--script", "--home", "--out", "--report", "--realtime", "--plugin"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// As the host does, kvhost calibrate asks the plug-in about the host (command 7) and its
// length (command 1) before it runs the calibration; an operator that refuses the host is not run.
TEST_F(KvhostTest, HostInformationComesBeforeTheRun) {
  write("s.txt", "click ok\n");
  HostRun refused = kvhost("--host-version 920 --script s.txt --home home --out out --no-pictures");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refuses this host version"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "programs" / "kvartet" / "cameras.dat"));
  HostRun accepted =
      kvhost("--host-version 921 --script s.txt --home home --out out --no-pictures");
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / "programs" / "kvartet" / "cameras.dat"));
  EXPECT_EQ(kvhost("--host-version nine").status, 2);
}

// No options: the demo's summary gives the clocks' offsets of its synthesized phases.
TEST_F(KvhostTest, DemoSummaryShowsTheOffsets) {
  HostRun r = kvhost("");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *line :
       {"camera 1  18.12.2026 14:03:09  reference clock",
        "camera 2  18.12.2026 14:03:11  +720.000 ms", "camera 3  18.12.2026 14:03:11  -560.000 ms",
        "camera 4  18.12.2026 14:03:14  +1240.000 ms"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// A camera whose clock stands in the last year of its two-digit years: a DV file that ffmpeg
// wrote with that recording date is calibrated to 2069, not to a wrapped 32-bit date.
TEST_F(KvhostTest, RecordingYear2069FromFfmpegDvReadsBack) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  const std::string made = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 "
                           "-frames:v 100 -c:v dvvideo -f dv "
                           "-metadata creation_time=2069-12-31T23:59:57Z '" +
                           (dir / "late.dv").string() + "'";
  ASSERT_EQ(std::system(made.c_str()), 0) << made;
  write("s.txt", "click camera1\nclick measure\nwait 60\nclick ok\n");
  HostRun r = kvhost("--dv 1=late.dv --script s.txt --home h --report report.json");
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json rep = report();
  // Armed in the second 23:59:58, the clock steps to 23:59:59 at frame 50.
  EXPECT_EQ(rep["calibration"][0]["recordingTime"], sim::dv::utcSeconds(2069, 12, 31, 23, 59, 59));
  EXPECT_EQ(rep["calibration"][0]["text"], "31.12.2069 23:59:59");
  EXPECT_NE(r.out.find("camera 1  31.12.2069 23:59:59"), std::string::npos) << r.out;
}

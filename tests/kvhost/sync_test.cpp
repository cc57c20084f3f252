// kvhost sync as a user runs it: clips cut by ffmpeg from one source at known offsets, DV clips
// whose recording date and time ffmpeg writes from their creation time, a calibration file
// written by the operator's own writer with known clock offsets, and the synced project read
// back; then an editor session on the synced project, whose four views must show the same
// source frame (each source frame carries its number as a stripe code in its picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "einmessen.h"
#include "kvartet.h"
#include "kvhost_run.h"
#include "media/dv.h"
#include "peer_tools.h"
#include "pictures/screen.h"
#include "session/session.h"
#include "sync/camera_clocks.h"
#include "world/scene_sound.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HostRun;
using kvtest::slurp;

constexpr int kCodeBits = 10; // stripes of the frame code, lowest bit on the left

bool ffmpeg(const std::string &args) {
  return std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()) == 0;
}

struct Standard {
  bool ntsc;
  const char *rate;   // ffmpeg's frame rate
  const char *size;   // DV frame size
  const char *pixels; // DV pixel format
  double fps;
  double samplesPerFrame;
};
const Standard kPal{false, "25", "720:576", "yuv420p", 25.0, 1920.0};
const Standard kNtsc{true, "30000/1001", "720:480", "yuv411p", 30000.0 / 1001.0, 1601.6};

// One camera of a scenario: where its clip starts in the source, when its clock says it began,
// and its camera's calibrated clock offset follows from both.
struct Cut {
  int frame;         // first source frame of the clip
  const char *clock; // the camera clock at the clip's first frame (creation_time)
  int clockSeconds;  // the same, as seconds of the day
};

class SyncTest : public kvtest::ScratchFolderTest {
protected:
  SyncTest() : ScratchFolderTest("kv-sync-") {}

  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
      KV_PEER_MISSING("ffmpeg is not installed: no clips to sync");
  }

  HostRun sync(const std::string &args) const {
    return runInFolder("'" KV_KVHOST "' sync " + args);
  }

  // The source: frames that show their own number as stripes, and pink noise that swells.
  bool makeSource(const Standard &s, int frames) const {
    return ffmpeg("-f lavfi -i \"color=c=black:s=80x64:r=" + std::string(s.rate) +
                  ",geq=lum='if(mod(floor(N/pow(2,floor(X*" + std::to_string(kCodeBits) +
                  "/W))),2),235,16)':cb=128:cr=128,scale=" + s.size +
                  ":flags=neighbor\" -f lavfi -i \"anoisesrc=d=30:c=pink:r=48000:a=0.5:seed=3\" "
                  "-af \"volume='0.2+0.8*abs(sin(2*PI*1.3*t))':eval=frame\" -frames:v " +
                  std::to_string(frames) + " -c:v ffv1 -c:a pcm_s16le -ac 2 '" +
                  (dir / "source.mkv").string() + "'");
  }

  // A DV clip of the source from frame `cut.frame` on, with its sound.
  bool makeDvClip(const Standard &s, const Cut &cut, int frames, const std::string &name) const {
    const long sample = std::lround(cut.frame * s.samplesPerFrame);
    return ffmpeg("-i '" + (dir / "source.mkv").string() +
                  "' -filter_complex \"[0:v]trim=start_frame=" + std::to_string(cut.frame) +
                  ",setpts=PTS-STARTPTS[v];[0:a]atrim=start_sample=" + std::to_string(sample) +
                  ",asetpts=PTS-STARTPTS[a]\" -map '[v]' -map '[a]' -frames:v " +
                  std::to_string(frames) + " -metadata creation_time=2026-12-18T" + cut.clock +
                  "Z -c:v dvvideo -pix_fmt " + s.pixels + " -c:a pcm_s16le -ar 48000 -f dv '" +
                  (dir / name).string() + "'");
  }

  // A calibration file whose cameras' clocks stand `offsetMs[k]` apart from camera 1's, each
  // measured in a calibration run of its own (its own counter start), with a receive latency.
  void writeCalibration(const std::vector<double> &offsetMs, const std::vector<bool> &calibrated,
                        const std::string &name = "cameras.dat") const {
    CameraCalibration records[4] = {};
    for (size_t k = 0; k < offsetMs.size() && k < 4; ++k) {
      if (!calibrated[k])
        continue;
      CameraCalibration &r = records[k];
      const uint64_t rate = 1'000'000'000; // the simulated host's counter
      r.startTime = 1766066400u + 100u * static_cast<uint32_t>(k);
      r.startTsc = 5'000'000'000ull + 100'000'000'000ull * k;
      r.receiveLatency = 150 + 10 * static_cast<uint32_t>(k);
      // The clock stepped to recordingTime 7.25 s (plus the offset) into the run.
      r.recordingTime = 1766066500u + 100u * static_cast<uint32_t>(k);
      const double stepUs = 7.25e6 - offsetMs[k] * 1000.0;
      r.receiveTsc = r.startTsc +
                     static_cast<uint64_t>(std::llround((stepUs + r.receiveLatency) * rate / 1e6));
      const uint64_t elapsed = static_cast<uint64_t>(
          std::llround(static_cast<double>(r.receiveTsc - r.startTsc) * 1e6 / rate));
      r.microseconds = static_cast<uint32_t>((elapsed - r.receiveLatency) % 1000000u);
    }
    ASSERT_TRUE(writeCalibrationFile((dir / name).string().c_str(), records, 0));
  }

  static std::vector<double> clockOffsets(const std::vector<Cut> &cuts, double fps) {
    // The camera's clock minus the host's: what it read at the clip's first frame, less when
    // that frame was taken on the source's time line.
    std::vector<double> offsets;
    for (const Cut &c : cuts)
      offsets.push_back(
          ((c.clockSeconds - cuts[0].clockSeconds) - (c.frame - cuts[0].frame) / fps) * 1000.0);
    return offsets;
  }

  nlohmann::ordered_json readJson(const std::string &name) const {
    return nlohmann::ordered_json::parse(slurp(dir / name));
  }
};

std::string projectText(bool ntsc, const std::vector<std::string> &files) {
  nlohmann::ordered_json p;
  p["project"] = 12;
  p["ntsc"] = ntsc;
  p["clips"] = nlohmann::ordered_json::array();
  for (size_t k = 0; k < files.size(); ++k) {
    nlohmann::ordered_json c;
    c["name"] = "Cam " + std::string(1, static_cast<char>('A' + k));
    c["id"] = 101 + k;
    c[files[k].size() > 3 && files[k].substr(files[k].size() - 3) == ".dv" ? "dv" : "media"] =
        files[k];
    c["camera"] = k % 4 + 1; // a fifth clip: a second one of camera 1
    p["clips"].push_back(c);
  }
  p["storyboard"] = {{{"clip", "Cam A"}, {"type", 1}}};
  return p.dump(2);
}

// A line of the table: clip, camera, method, offset in frames and in ms, trimIn.
struct Row {
  std::string clip;
  int camera = 0;
  std::string method;
  double frames = 0, ms = 0;
  int trimIn = 0;
};
std::vector<Row> tableRows(const std::string &table) {
  std::vector<Row> rows;
  const std::regex line(
      "(Cam [A-Z]) +([1-4]) +(recording time|sound) +([-+][0-9.]+) +([-+][0-9.]+) "
      "+([0-9]+) +([0-9]+) ");
  for (std::sregex_iterator m(table.begin(), table.end(), line), end; m != end; ++m)
    rows.push_back({(*m)[1], std::stoi((*m)[2]), (*m)[3], std::stod((*m)[4]), std::stod((*m)[5]),
                    std::stoi((*m)[6])});
  return rows;
}

// The number a view shows: its stripes read across the middle of the picture.
int frameCode(const std::vector<uint8_t> &composed, int screenWidth, int x, int y, int w, int h) {
  int code = 0;
  for (int bit = 0; bit < kCodeBits; ++bit) {
    const int px = x + (2 * bit + 1) * w / (2 * kCodeBits);
    const size_t at = (static_cast<size_t>(y + h / 2) * screenWidth + px) * 4;
    if (composed[at] > 128)
      code |= 1 << bit;
  }
  return code;
}

// An editor session on a project file: each clip on its camera, play `frames` frames, and
// the frame code each of the four views shows then.
std::vector<int> viewCodes(const fs::path &projectFile, const fs::path &home, int frames) {
  sim::resetWorld();
  sim::World &w = sim::world();
  w.gui.setScreenSize(800, 600);
  sim::SessionOptions options;
  options.project = sim::parseProject(slurp(projectFile), projectFile.string());
  std::string script;
  for (int k = 0; k < 4; ++k)
    script += "click camera" + std::to_string(k + 1) + "\nclick choose\nchoose \"Cam " +
              std::string(1, static_cast<char>('A' + k)) + "\"\n";
  script += "click play\nwait " + std::to_string(frames) + "\nclick pause\nclick cancel\n";
  options.script = sim::parseScript(script, "script");
  const size_t pauseAction = 12 + 2;
  std::vector<int> codes;
  options.entry = [&](int16_t command, int16_t sub, uint32_t value) {
    w.queues.setIdleHook([&] {
      if (sim::script().nextAction() == pauseAction && codes.empty()) {
        const std::vector<uint8_t> composed = sim::composeScreen();
        for (int k = 1; k <= 4; ++k) {
          sim::Gadget *g = w.gui.findByName("view" + std::to_string(k));
          int16_t r[4];
          if (g == nullptr || !w.gui.panelRect(g->panel, r))
            return;
          codes.push_back(frameCode(composed, w.gui.screenWidth(), r[0] + g->x + 4, r[1] + g->y + 4,
                                    g->w - 8, g->h - 8));
        }
      }
      sim::script().step();
    });
    OperatorRequest request{command, sub, value};
    return OperatorEntry(&request);
  };
  options.home = home.string();
  options.out = home.string();
  const sim::SessionResult session = sim::runSession(options);
  EXPECT_FALSE(session.failed) << session.failure;
  sim::resetWorld();
  return codes;
}

} // namespace

namespace {

// Four cameras whose clocks and starts differ, in both standards: the trim-ins are the true
// ones (within a frame), the project is the given one with only trimIn changed, and an editor
// session on it shows one source frame in all four views.
// Long: the clips are made, synced and then cut in one session, in both standards.
TEST_F(SyncTest, RecordingTimesLineUpFourCameras) {
  const std::vector<Cut> cuts = {{5, "14:00:00", 50400},
                                 {42, "14:00:05", 50405},
                                 {17, "13:59:58", 50398},
                                 {66, "14:00:01", 50401}};
  const int latest = 66;
  for (const Standard *s : {&kPal, &kNtsc}) {
    SCOPED_TRACE(s->ntsc ? "NTSC" : "PAL");
    ASSERT_TRUE(makeSource(*s, 200));
    std::vector<std::string> files;
    for (size_t k = 0; k < cuts.size(); ++k) {
      files.push_back("cam" + std::to_string(k + 1) + ".dv");
      ASSERT_TRUE(makeDvClip(*s, cuts[k], 120, files.back()));
    }
    writeCalibration(clockOffsets(cuts, s->fps), {true, true, true, true});
    // Camera 1's old trimOut lies before its new trimIn, camera 2's after it.
    nlohmann::ordered_json given = nlohmann::ordered_json::parse(projectText(s->ntsc, files));
    given["clips"][0]["trimOut"] = 30;
    given["clips"][1]["trimOut"] = 100;
    write("p.json", given.dump(2));

    const HostRun r = sync("--project p.json --calibration cameras.dat --out synced.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("recording time"), std::string::npos) << r.out;

    // Only trimIn is new, and a trimOut that would end before it becomes the last frame;
    // every other key keeps its value and its place.
    nlohmann::ordered_json expected = readJson("p.json");
    expected["clips"][0]["trimOut"] =
        fs::file_size(dir / files[0]) / (s->ntsc ? 120000 : 144000) - 1;
    const nlohmann::ordered_json synced = readJson("synced.json");
    ASSERT_EQ(synced["clips"].size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      const int trimIn = synced["clips"][k]["trimIn"].get<int>();
      EXPECT_NEAR(trimIn, latest - cuts[k].frame, 1) << "clip " << k;
      expected["clips"][k]["trimIn"] = trimIn;
    }
    EXPECT_EQ(synced.dump(), expected.dump());

    if (!s->ntsc) {
      // By sound as well: the same offsets, both shown with their difference; all end together.
      const HostRun a = sync("--project p.json --calibration cameras.dat --audio --trim-end");
      ASSERT_EQ(a.status, 0) << a.err;
      const nlohmann::ordered_json both = nlohmann::ordered_json::parse(a.out);
      const int length =
          both["clips"][0]["trimOut"].get<int>() - both["clips"][0]["trimIn"].get<int>();
      for (size_t k = 0; k < 4; ++k) {
        const nlohmann::ordered_json &c = both["clips"][k];
        EXPECT_EQ(c["trimIn"].get<int>(), latest - cuts[k].frame) << "clip " << k;
        EXPECT_EQ(c["trimOut"].get<int>() - c["trimIn"].get<int>(), length) << "clip " << k;
      }
      int common = 1 << 30;
      for (size_t k = 0; k < 4; ++k)
        common = std::min(common, static_cast<int>(fs::file_size(dir / files[k]) / 144000) -
                                      (latest - cuts[k].frame));
      EXPECT_EQ(length, common - 1) << a.err;
      const std::vector<Row> rows = tableRows(a.err);
      ASSERT_EQ(rows.size(), 4u) << a.err;
      for (size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(rows[k].method, "sound");
        EXPECT_NEAR(rows[k].ms, (cuts[k].frame - cuts[0].frame) * 40.0, 1.0);
      }
      const std::regex difference("Cam [BCD]: recording time [-+][0-9.]+ ms, sound [-+][0-9.]+ ms, "
                                  "difference ([-+][0-9.]+) ms");
      int differences = 0;
      for (std::sregex_iterator m(a.err.begin(), a.err.end(), difference), end; m != end; ++m) {
        ++differences;
        EXPECT_LE(std::fabs(std::stod((*m)[1])), 40.0) << m->str();
      }
      EXPECT_EQ(differences, 3) << a.err;
    }

    const std::vector<int> codes = viewCodes(dir / "synced.json", dir / "home", 20);
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[0], codes[1]);
    EXPECT_EQ(codes[0], codes[2]);
    EXPECT_EQ(codes[0], codes[3]);
    EXPECT_GE(codes[0], latest);
    // The same session unsynced shows each camera's own frame: the code reads true.
    const std::vector<int> unsynced = viewCodes(dir / "p.json", dir / "home", 20);
    ASSERT_EQ(unsynced.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
      EXPECT_EQ(unsynced[k] - unsynced[0], cuts[k].frame - cuts[0].frame);
  }
}

} // namespace

namespace {

// Damage a camera leaves in its clips: a dropped frame, a repeated one, frames without a
// recording time at the start. Each moves the fit by a frame at most.
TEST_F(SyncTest, DroppedRepeatedAndUntimedFramesDoNotThrowTheFitOff) {
  const std::vector<Cut> cuts = {{0, "09:30:00", 0}, {23, "09:30:02", 2}, {51, "09:29:59", -1}};
  ASSERT_TRUE(makeSource(kPal, 200));
  std::vector<std::string> files;
  for (size_t k = 0; k < cuts.size(); ++k) {
    files.push_back("cam" + std::to_string(k + 1) + ".dv");
    ASSERT_TRUE(makeDvClip(kPal, cuts[k], 130, files.back()));
  }
  const size_t size = 144000;
  auto frames = [&](const std::string &name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  auto store = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  // The recording date and time packs of a frame's first `sequences` sequences made to say
  // "no information".
  auto wipePacks = [](std::vector<uint8_t> &bytes, size_t frame, size_t sequences) {
    for (size_t seq = 0; seq < sequences; ++seq)
      for (size_t block = 3; block < 6; ++block)
        for (size_t pack = 0; pack < 15; ++pack) {
          uint8_t *p = &bytes[frame * size + seq * 12000 + block * 80 + 3 + pack * 5];
          if (p[0] == sim::dv::kPackRecDate || p[0] == sim::dv::kPackRecTime)
            std::fill(p + 1, p + 5, 0xFF);
        }
  };
  // Camera 1 drops frame 60; camera 2 repeats frame 30, and its frames 20 to 29 carry their
  // packs only from the second sequence on; camera 3's first 30 frames carry no recording date
  // or time.
  std::vector<uint8_t> a = frames(files[0]);
  a.erase(a.begin() + 60 * size, a.begin() + 61 * size);
  store(files[0], a);
  std::vector<uint8_t> b = frames(files[1]);
  b.insert(b.begin() + 31 * size, b.begin() + 30 * size, b.begin() + 31 * size);
  for (size_t f = 20; f < 30; ++f)
    wipePacks(b, f, 1);
  store(files[1], b);
  std::vector<uint8_t> c = frames(files[2]);
  for (size_t f = 0; f < 30; ++f)
    wipePacks(c, f, 12);
  store(files[2], c);

  writeCalibration(clockOffsets(cuts, 25.0), {true, true, true, false});
  write("p.json", projectText(false, files));
  const HostRun r = sync("--project p.json --calibration cameras.dat --out synced.json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json synced = readJson("synced.json");
  // Frame 0 comes before the damage: the fit finds it exactly.
  for (size_t k = 0; k < cuts.size(); ++k)
    EXPECT_EQ(synced["clips"][k]["trimIn"].get<int>(), 51 - cuts[k].frame) << r.out;
  ASSERT_EQ(tableRows(r.out).size(), 3u) << r.out;
  // The table tells of the steps left out: camera 1's after its drop, camera 2's after its
  // repeat; camera 3 loses only the steps of its untimed frames.
  EXPECT_NE(r.out.find("residual 0.0 ms, 2 steps, 3 after a dropped or repeated frame"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("residual 0.0 ms, 1 step, 4 after a dropped or repeated frame"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("residual 0.0 ms, 4 steps\n"), std::string::npos) << r.out;
}

// What cannot be lined up is refused in one line that names the clip, the camera or the file.
TEST_F(SyncTest, RefusalsAreOneClearLine) {
  ASSERT_TRUE(makeSource(kPal, 60));
  ASSERT_TRUE(makeDvClip(kPal, {0, "10:00:00", 0}, 60, "a.dv"));
  ASSERT_TRUE(makeDvClip(kPal, {4, "10:00:03", 3}, 60, "b.dv"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 10 -c:v dvvideo "
                     "-pix_fmt yuv411p -f dv '" +
                     (dir / "ntsc.dv").string() + "'"));
  // A DV clip whose frames carry no recording date or time, and no sound.
  {
    sim::dv::FrameSpec made;
    made.packs = sim::dv::RecordingPacks::Absent;
    const std::vector<uint8_t> frame = sim::dv::makeFrame(made);
    std::ofstream o(dir / "untimed.dv", std::ios::binary);
    for (int i = 0; i < 30; ++i)
      o.write(reinterpret_cast<const char *>(frame.data()),
              static_cast<std::streamsize>(frame.size()));
  }
  // A tenth of a second of footage with sound: too short to match.
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=80x64:rate=25 -f lavfi -i "
                     "anoisesrc=c=pink:r=48000:a=0.5 -t 0.1 -c:v mpeg4 -c:a pcm_s16le '" +
                     (dir / "short.mkv").string() + "'"));
  writeCalibration({0, 120}, {true, true});
  writeCalibration({0, 120}, {true, false}, "one.dat");
  write("notcal.dat", "FORM not a calibration\n");

  const std::string clipA = R"({"name": "Cam A", "dv": "a.dv"})";
  const std::string clipB = R"({"name": "Cam B", "dv": "b.dv"})";
  struct Case {
    std::string clips, options, error;
    int status;
  };
  std::vector<Case> cases = {
      {clipA + R"(, {"name": "Cam E", "frames": 40})", "--calibration cameras.dat",
       "clip \"Cam E\" has no footage file: neither recording times nor sound", 1},
      {clipA + R"(, {"name": "Cam U", "dv": "untimed.dv"})", "--calibration cameras.dat",
       "clip \"Cam U\" has no recording times in its frames (--audio would try its sound)", 1},
      {clipA + R"(, {"name": "Cam S", "dv": "a.dv", "frames": 20})", "--calibration cameras.dat",
       "clip \"Cam S\" has recording times that never step to a new second (less than a second "
       "of them) (--audio would try its sound)",
       1},
      {clipA + R"(, {"name": "Cam T", "media": "short.mkv"})", "--audio",
       "clip \"Cam T\" has no recording times (not DV) and its sound is too short to match: "
       "0.10 s, at least 0.50 s is needed",
       1},
      {R"({"name": "Cam T", "media": "short.mkv"}, )" + clipA, "--audio",
       "clip \"Cam T\" has no recording times (not DV) and its sound is too short to match: "
       "0.10 s, at least 0.50 s is needed",
       1},
      {R"({"name": "Cam T", "media": "short.mkv"}, )" + clipA, "--audio --calibration cameras.dat",
       "clip \"Cam T\" has no recording times (not DV) and its sound is too short to match: "
       "0.10 s, at least 0.50 s is needed",
       1},
      {clipA + ", " + clipB, "--calibration one.dat",
       "one.dat has no record of camera 2 (clip \"Cam B\")", 1},
      {clipA + R"(, {"name": "Cam B", "dv": "b.dv", "camera": 3})", "--calibration cameras.dat",
       "cameras.dat has no record of camera 3 (clip \"Cam B\")", 1},
      // Camera 2's clock says its clip began 2.9 s after camera 1's, which lasts 2.4 s.
      {clipA + ", " + clipB, "--calibration cameras.dat",
       "clip \"Cam A\" ends before the latest clip starts: the clips share no frame", 1},
      {clipA + R"(, {"name": "Cam N", "dv": "ntsc.dv"})", "--calibration cameras.dat",
       "p.json:1: clips[1] (\"Cam N\"): ntsc.dv is NTSC DV, the project is PAL", 2},
      {clipA, "--calibration notcal.dat", "notcal.dat: not a calibration file", 2},
      {clipA, "--calibration missing.dat", "missing.dat: cannot be read: does not exist", 2},
      {clipA, "",
       "--calibration FILE is needed (or --audio, --timecode or --file-time to go by sound, "
       "timecode or file dates)",
       2},
      {clipA, "--calibration cameras.dat --counter-rate fast",
       "--counter-rate fast: expected a whole number of counts a second", 2},
      // The table printed above the error would read as a success.
      {clipA, "--calibration cameras.dat --out missing/s.json",
       "missing/s.json: cannot be written: its folder missing does not exist", 2},
  };
  // The calibration file cut short is damaged, whatever records it still holds whole: read at
  // every length, and refused by kvhost at a few (camera 1's record alone is enough for clip
  // A; a cut inside the last chunk keeps every camera's).
  const std::string whole = slurp(dir / "cameras.dat");
  ASSERT_EQ(whole.size(), 184u);
  for (size_t length = 0; length < whole.size(); ++length) {
    write("cut.dat", whole.substr(0, length));
    const sim::StoredCalibrationFile cut = sim::readStoredCalibration((dir / "cut.dat").string());
    EXPECT_NE(cut.damage, "") << "cut to " << length << " bytes";
  }
  EXPECT_EQ(sim::readStoredCalibration((dir / "cameras.dat").string()).damage, "");
  for (size_t length : {0, 5, 12, 51, 52, 100, 176, 180, 183}) {
    const std::string name = "cut" + std::to_string(length) + ".dat";
    write(name, whole.substr(0, length));
    cases.push_back(
        {clipA, "--calibration " + name,
         name + ": a damaged calibration file: " +
             (length == 0   ? std::string("it is empty")
              : length < 12 ? std::string("it ends inside its header")
                            : "it ends after " + std::to_string(length) + " of its 184 bytes"),
         2});
  }
  for (const auto &c : cases) {
    write("p.json", "{\"clips\": [" + c.clips + "]}");
    const HostRun r = sync("--project p.json " + c.options);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(r.err, "kvhost sync: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Written to another folder, the synced project would find its clips from there: a note.
  write("p.json", "{\"clips\": [" + clipA + "]}");
  fs::create_directories(dir / "sub");
  const HostRun moved = sync("--project p.json --calibration cameras.dat --out sub/s.json");
  EXPECT_EQ(moved.status, 0);
  EXPECT_EQ(moved.err, "kvhost sync: note: sub/s.json lies in another folder than p.json: its "
                       "clips' relative paths are taken from there\n");
}

} // namespace

namespace {

// By sound alone: footage clips cut from one recording at offsets that are not whole frames,
// some quieter, one with noise over it, one starting before the reference: every offset
// within a millisecond; and a clip of unrelated sound is refused by its confidence.
TEST_F(SyncTest, SoundLinesUpFootageToTheMillisecond) {
  const fs::path source = dir / "sound.wav", unrelated = dir / "unrelated.wav";
  const std::string swell = " -af \"volume='0.2+0.8*abs(sin(2*PI*1.3*t))':eval=frame\" ";
  ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=8:c=pink:r=48000:a=0.5:seed=3" + swell +
                     "-c:a pcm_s16le '" + source.string() + "'"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=8:c=pink:r=48000:a=0.5:seed=99" + swell +
                     "-c:a pcm_s16le '" + unrelated.string() + "'"));
  const struct {
    long sample; // where the clip's sound starts in the recording
    double gain;
    bool noisy;
    const fs::path *from;
  } clips[] = {{20000, 1.0, false, &source},
               {17533, 0.25, false, &source},
               {60100, 1.0, true, &source},
               {29000, 0.5, false, &source},
               {9000, 1.0, false, &unrelated}};
  std::vector<std::string> files;
  for (const auto &c : clips) {
    files.push_back("clip" + std::to_string(files.size() + 1) + ".mkv");
    std::string graph = "[0:a]atrim=start_sample=" + std::to_string(c.sample) +
                        ",asetpts=PTS-STARTPTS,volume=" + std::to_string(c.gain) + "[s]";
    if (c.noisy)
      graph += ";[s][2:a]amix=inputs=2:normalize=0[s2]";
    ASSERT_TRUE(ffmpeg("-i '" + c.from->string() +
                       "' -f lavfi -i testsrc=size=160x128:rate=25 -f lavfi -i "
                       "anoisesrc=d=8:c=white:r=48000:a=0.15:seed=5 -filter_complex \"" +
                       graph + "\" -map " + (c.noisy ? "'[s2]'" : "'[s]'") +
                       " -map 1:v -t 5 -c:v mpeg4 -c:a pcm_s16le '" +
                       (dir / files.back()).string() + "'"));
  }
  std::vector<std::string> four(files.begin(), files.begin() + 4);
  write("p.json", projectText(false, four));
  // The project goes to the standard output, so the table goes to the standard error.
  const HostRun r = sync("--project p.json --audio");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json synced = nlohmann::ordered_json::parse(r.out);
  const std::vector<Row> rows = tableRows(r.err);
  ASSERT_EQ(rows.size(), 4u) << r.err;
  double latest = 0;
  for (size_t k = 0; k < 4; ++k)
    latest = std::max(latest, (clips[k].sample - clips[0].sample) / 48.0);
  for (size_t k = 0; k < 4; ++k) {
    const double ms = (clips[k].sample - clips[0].sample) / 48.0;
    EXPECT_EQ(rows[k].method, "sound");
    EXPECT_NEAR(rows[k].ms, ms, 1.0) << r.err;
    EXPECT_EQ(synced["clips"][k]["trimIn"].get<int>(), std::lround((latest - ms) * 25 / 1000))
        << r.err;
  }

  write("p.json", projectText(false, files));
  const HostRun refused = sync("--project p.json --audio");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(std::regex_match(
      refused.err, std::regex("kvhost sync: clip \"Cam E\": its sound does not match the "
                              "reference clip \"Cam A\"'s \\(confidence [01]\\.[0-9]{2}, at "
                              "least 2\\.0 needed\\)\n")))
      << refused.err;
}

} // namespace

namespace {

// Rows of the table for every method; the fit column is kept whole.
struct MethodRow {
  std::string clip, method, fit;
  double frames = 0, ms = 0;
};
std::vector<MethodRow> methodRows(const std::string &table) {
  std::vector<MethodRow> rows;
  const std::regex line("(Cam [A-Z]) +[1-4] +(timecode|recording time|sound|file date) +"
                        "([-+][0-9.]+) +([-+][0-9.]+) +[0-9]+ +[0-9]+  ([^\n]*)");
  for (std::sregex_iterator m(table.begin(), table.end(), line), end; m != end; ++m)
    rows.push_back({(*m)[1], (*m)[2], (*m)[5], std::stod((*m)[3]), std::stod((*m)[4])});
  return rows;
}

std::string clipsJson(const std::vector<std::string> &files, bool ntsc,
                      const std::string &extra = "") {
  std::string text =
      "{\"ntsc\": " + std::string(ntsc ? "true" : "false") + extra + ", \"clips\": [";
  for (size_t k = 0; k < files.size(); ++k)
    text += std::string(k > 0 ? ", " : "") + "{\"name\": \"Cam " +
            std::string(1, static_cast<char>('A' + k)) + "\", \"media\": \"" + files[k] +
            "\", \"camera\": " + std::to_string(k + 1) + "}";
  return text + "]}";
}

// Start timecodes written by ffmpeg (a MOV timecode track, an MP4 one in drop-frame NTSC, a
// broadcast WAV's time reference for the project's sound file) and creation times: each clip
// where its timecode or its date says, to a frame or a second; a clip without one is refused.
TEST_F(SyncTest, TimecodesAndFileDatesPlaceClips) {
  const std::string picture = "-f lavfi -i testsrc=size=32x32:rate=";
  const struct {
    const char *file, *rate, *timecode;
  } made[] = {{"a.mov", "25", "10:00:00:00"},          {"b.mov", "25", "10:00:02:10"},
              {"c.mp4", "25", "09:59:59:05"},          {"nd.mp4", "30000/1001", "00:00:59;29"},
              {"ne.mp4", "30000/1001", "00:01:00;02"}, {"nf.mp4", "30000/1001", "00:00:58;00"}};
  for (const auto &m : made)
    ASSERT_TRUE(ffmpeg(picture + m.rate + " -t 6 -timecode \"" + m.timecode + "\" -c:v mpeg4 '" +
                       (dir / m.file).string() + "'"));
  ASSERT_TRUE(ffmpeg(picture + "25 -t 6 -c:v mpeg4 '" + (dir / "none.mp4").string() + "'"));
  // The recorder's file starts 1.5 s before camera 1's: 10 h less 1.5 s at 48 kHz.
  ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=4:r=48000 -write_bext 1 -metadata "
                     "time_reference=1727928000 '" +
                     (dir / "bwf.wav").string() + "'"));
  const struct {
    const char *dates[3];
  } dated = {{"2026-12-18T14:00:00Z", "2026-12-18T14:00:03Z", "2026-12-18T13:59:58.000000Z"}};
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(ffmpeg(picture + "25 -t 6 -metadata creation_time=" + dated.dates[k] +
                       " -c:v mpeg4 '" + (dir / ("d" + std::to_string(k) + ".mp4")).string() +
                       "'"));

  const struct {
    std::string project, options;
    std::vector<double> frames; // each clip's offset in frames against Cam A
    const char *method;
  } cases[] = {
      {clipsJson({"a.mov", "b.mov", "c.mp4"}, false, ", \"sound\": \"bwf.wav\""),
       "--timecode",
       {0, 60, -20},
       "timecode"},
      // Drop-frame: 00:01:00;02 follows 00:00:59;29 (;00 and ;01 are skipped).
      {clipsJson({"nd.mp4", "ne.mp4", "nf.mp4"}, true), "--timecode", {0, 1, -59}, "timecode"},
      {clipsJson({"d0.mp4", "d1.mp4", "d2.mp4"}, false), "--file-time", {0, 75, -50}, "file date"},
      // Timecode goes before the file date.
      {clipsJson({"a.mov", "b.mov", "c.mp4"}, false),
       "--timecode --file-time",
       {0, 60, -20},
       "timecode"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.project + " " + c.options);
    write("p.json", c.project);
    const HostRun r = sync("--project p.json --out s.json " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<MethodRow> rows = methodRows(r.out);
    ASSERT_EQ(rows.size(), c.frames.size()) << r.out;
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].method, c.method) << r.out;
      EXPECT_NEAR(rows[k].frames, c.frames[k], 0.02) << r.out;
    }
    EXPECT_NE(rows[1].fit.find(std::string(c.method) == "timecode" ? "to a frame" : "to 1 s"),
              std::string::npos)
        << r.out;
    const nlohmann::ordered_json synced = readJson("s.json");
    if (c.project.find("bwf.wav") != std::string::npos) {
      EXPECT_NEAR(synced["soundOffset"].get<double>(), -1500.0, 0.01) << r.out;
    }
  }
  // The refined "13:59:58.000000Z" is parsed to the second, and a clip without timecode is one
  // line unless another method places it.
  write("p.json", clipsJson({"a.mov", "none.mp4"}, false));
  const HostRun refused = sync("--project p.json --timecode");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kvhost sync: clip \"Cam B\" has no start timecode (--audio would try "
                         "its sound)\n");
  write("p.json", clipsJson({"none.mp4", "a.mov"}, false));
  const HostRun noReference = sync("--project p.json --timecode");
  EXPECT_EQ(noReference.status, 1);
  EXPECT_EQ(noReference.err, "kvhost sync: clip \"Cam A\" has no start timecode (--audio would "
                             "try its sound)\n");
}

// Drift: clips whose sound runs 40 and 160 ppm fast (a 25 kHz recording declared a little faster
// and resampled to 48 kHz), cut at known places: the drift within 5 ppm, the offsets within a
// millisecond at the start, or at the middle of the common stretch where the drift passes half
// a frame over it. A separate recorder's file cut from the same sound is lined up within a
// millisecond, and the render's sound is the recorder's with no lag.
TEST_F(SyncTest, DriftAndASeparateRecorder) {
  const std::string swell = "volume='0.2+0.8*abs(sin(2*PI*1.3*t))':eval=frame";
  ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=170:c=pink:r=50000:a=0.5:seed=7 -af \"" + swell +
                     "\" -c:a pcm_s16le '" + (dir / "source.wav").string() + "'"));
  const struct {
    const char *file;
    double startS, seconds;
    int rate; // the source's 50 kHz played at this rate
    double gain;
  } cuts[] = {{"a.mov", 2.0, 165, 50000, 0.5},
              {"b.mov", 7.25, 30, 50002, 1.0},
              {"c.mov", 4.5, 150, 50008, 0.7},
              {"recorder.wav", 1.0, 168, 50000, 1.0}};
  for (const auto &c : cuts) {
    const bool recorder = std::string(c.file) == "recorder.wav";
    const std::string graph =
        "[0:a]atrim=start_sample=" + std::to_string(std::lround(c.startS * 50000)) +
        ",asetpts=PTS-STARTPTS,asetrate=" + std::to_string(c.rate) +
        ",aresample=48000,volume=" + std::to_string(c.gain) +
        (recorder ? "" : "[s];[s][1:a]amix=inputs=2:normalize=0") + "[out]";
    ASSERT_TRUE(ffmpeg(
        "-i '" + (dir / "source.wav").string() +
        "' -f lavfi -i anoisesrc=d=170:c=white:r=48000:a=0.05:seed=5 " +
        (recorder ? "" : "-f lavfi -i color=c=gray:s=32x32:r=25 ") + "-filter_complex \"" + graph +
        "\" -map '[out]' " +
        (recorder ? ""
                  : "-map 2:v -c:v mpeg4 -metadata creation_time=2026-12-18T14:00:0" +
                        std::to_string(static_cast<int>(c.startS)) + "Z ") +
        "-t " + std::to_string(c.seconds) + " -c:a pcm_s16le '" + (dir / c.file).string() + "'"));
  }
  write("p.json", clipsJson({"a.mov", "b.mov", "c.mov"}, false,
                            ", \"sound\": \"recorder.wav\", \"storyboard\": [{\"clip\": \"Cam "
                            "A\"}]"));
  const HostRun r = sync("--project p.json --audio --out s.json");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<MethodRow> rows = methodRows(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  const std::regex drift("drift ([-+][0-9.]+) ppm");
  for (size_t k = 1; k < 3; ++k) {
    SCOPED_TRACE(cuts[k].file);
    const double ratio = cuts[k].rate / 50000.0;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rows[k].fit, m, drift)) << r.out;
    EXPECT_NEAR(std::stod(m[1]), (ratio - 1) * 1e6, 5.0) << r.out;
    // The clip's moment t lies at start + t * ratio of the source; camera 1's at 2 s + t.
    const double common =
        std::min(cuts[k].seconds, (cuts[0].seconds + 2.0 - cuts[k].startS) / ratio);
    const bool middle = (ratio - 1) * common * 25 > 0.5;
    const double t = middle ? common / 2 : 0;
    const double truth = (cuts[k].startS - 2.0 + t * (ratio - 1)) * 1000.0;
    EXPECT_NEAR(rows[k].ms, truth, 1.0) << r.out;
    EXPECT_EQ(r.out.find(std::string("Cam ") + static_cast<char>('A' + k) + ": drift") !=
                  std::string::npos,
              middle)
        << r.out;
  }
  // By file dates (to the second the cameras wrote) the sound refines: both offsets shown.
  const HostRun dated = sync("--project p.json --file-time --audio --out s2.json");
  ASSERT_EQ(dated.status, 0) << dated.err;
  EXPECT_NE(dated.out.find("Cam B: file date +5000.0 ms, sound +5250."), std::string::npos)
      << dated.out;
  for (const MethodRow &row : methodRows(dated.out))
    EXPECT_EQ(row.method, "sound") << dated.out;
  // The recorder starts a second before camera 1's clip.
  const nlohmann::ordered_json synced = readJson("s.json");
  const double offset = synced["soundOffset"].get<double>();
  EXPECT_NEAR(offset, -1000.0, 1.0) << r.out;

  // The render of a scene of camera 1 with an insert of camera 2 carries the recorder's sound
  // where the project places it, under the insert too.
  write("play.txt", "click camera1\nclick choose\nchoose \"Cam A\"\nclick camera2\nclick choose\n"
                    "choose \"Cam B\"\nclick camera1\nclick play\nwait 20\nclick camera2\n"
                    "wait 20\nclick camera1\nwait 20\nclick ok\nanswer yes\n");
  // (Camera 1's clip ends at its frame 300 there, so that the render stays short.)
  nlohmann::ordered_json shortened = synced;
  shortened["clips"][0]["trimOut"] = 300;
  write("cut.json", shortened.dump());
  const HostRun edit = runInFolder("'" KV_KVHOST "' edit --project cut.json --script play.txt "
                                   "--no-pictures --out o --render r.mkv --otio t.otio");
  ASSERT_EQ(edit.status, 0) << edit.err;
  const int trimIn = synced["clips"][0]["trimIn"].get<int>();
  const long first = std::lround((trimIn / 25.0 - offset / 1000.0) * 48000);
  // The hand-off's sound is the recorder's too, from the same place.
  const nlohmann::ordered_json otio = readJson("t.otio");
  ASSERT_EQ(otio["tracks"]["children"].size(), 2u);
  const nlohmann::ordered_json &sound = otio["tracks"]["children"][1]["children"].at(0);
  EXPECT_EQ(sound["media_references"]["DEFAULT_MEDIA"]["target_url"],
            "file://" + (dir / "recorder.wav").string());
  EXPECT_NEAR(sound["source_range"]["start_time"]["value"].get<double>(), first / 1920.0, 1e-6);
  auto decoded = [&](const std::string &file, long from) {
    std::vector<int16_t> out;
    std::FILE *pipe = popen(("ffmpeg -v error -i '" + (dir / file).string() +
                             "' -map 0:a:0 -af atrim=start_sample=" + std::to_string(from) +
                             " -f s16le -ac 1 -ar 48000 -")
                                .c_str(),
                            "r");
    int16_t block[4096];
    for (size_t n; pipe != nullptr && (n = std::fread(block, 2, 4096, pipe)) > 0;)
      out.insert(out.end(), block, block + n);
    if (pipe != nullptr)
      pclose(pipe);
    return out;
  };
  const std::vector<int16_t> rendered = decoded("r.mkv", 0),
                             recorder = decoded("recorder.wav", first);
  ASSERT_GT(rendered.size(), 40000u);
  ASSERT_GT(recorder.size(), rendered.size() + 1000);
  for (const size_t at : {size_t(1000), rendered.size() / 2, rendered.size() - 13000}) {
    int bestLag = 0;
    double best = -2;
    for (int lag = -480; lag <= 480; ++lag) {
      double ab = 0, aa = 0, bb = 0;
      for (size_t i = at; i < at + 9600 && i < rendered.size(); ++i) {
        const double x = rendered[i], y = recorder[static_cast<size_t>(int64_t(i) + lag)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
      }
      const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
      if (c > best) {
        best = c;
        bestLag = lag;
      }
    }
    EXPECT_EQ(bestLag, 0) << "at " << at;
    EXPECT_GT(best, 0.99) << "at " << at;
  }
}

} // namespace

namespace {

// The project's sound file refused in one line: not there, without sound, an offset without a
// file or not a number (exit 2, the project's own errors); not matching camera 1's clip, or
// camera 1's clip without sound to match it against (exit 1).
TEST_F(SyncTest, SoundFileRefusals) {
  ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=4:c=pink:r=48000:seed=3 -f lavfi -i "
                     "testsrc=size=32x32:rate=25 -t 4 -c:v mpeg4 -c:a pcm_s16le '" +
                     (dir / "a.mov").string() + "'"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=32x32:rate=25 -t 4 -c:v mpeg4 '" +
                     (dir / "mute.mov").string() + "'"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i anoisesrc=d=4:c=pink:r=48000:seed=99 '" +
                     (dir / "other.wav").string() + "'"));
  const std::string clipA = R"("clips": [{"name": "Cam A", "media": "a.mov"}])";
  const std::string mute = R"("clips": [{"name": "Cam A", "media": "mute.mov"}])";
  const struct {
    std::string project, error;
    int status;
  } cases[] = {
      {R"({"sound": "missing.wav", )" + clipA + "}", "p.json:1: sound: missing.wav does not exist",
       2},
      {R"({"sound": "mute.mov", )" + clipA + "}", "p.json:1: sound: mute.mov has no sound", 2},
      {R"({"soundOffset": 12.5, )" + clipA + "}", "p.json:1: soundOffset: needs \"sound\"", 2},
      {R"({"sound": "other.wav", "soundOffset": "soon", )" + clipA + "}",
       "p.json:1: soundOffset: must be a number of ms", 2},
      {R"({"sound": "other.wav", )" + clipA + "}",
       "kvhost sync: the project's sound file \"other.wav\" does not match camera 1's clip "
       "\"Cam A\"'s sound (confidence ",
       1},
      {R"({"sound": "other.wav", )" + mute + "}",
       "kvhost sync: the project's sound file \"other.wav\" cannot be lined up: camera 1's clip "
       "\"Cam A\" has no sound",
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.project);
    write("p.json", c.project);
    const HostRun r = sync("--project p.json --audio");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

} // namespace

namespace {

// Which sound is a scene's: the project's sound file, placed through the reference clip's trim
// when the master is another clip, else the master's own footage from its material frame.
TEST(SceneSound, FromTheSoundFileOrTheMaster) {
  sim::ProjectSpec p;
  p.clips = {sim::makeClip("A", 1, 500, 100), sim::makeClip("B", 2, 500, 40)};
  p.clips[0].camera = 2;
  p.clips[0].media = "a.mov";
  p.clips[1].camera = 1;
  p.clips[1].media = "b.mov";
  const struct {
    std::string sound;
    double offsetMs;
    bool ntsc;
    int master, sourceIn;
    std::string file;
    int64_t first;
  } cases[] = {
      // B is camera 1's: its frame 50 is 2 s in; the recorder started a second earlier.
      {"rec.wav", -1000, false, 1, 50, "rec.wav", 3 * 48000},
      // A's frame 110 is B's frame 50 (A's trim 100 is B's 40).
      {"rec.wav", -1000, false, 0, 110, "rec.wav", 3 * 48000},
      // A recorder that starts 4 s after B's frame 0: silence until then.
      {"rec.wav", 4000, false, 1, 50, "rec.wav", -2 * 48000},
      {"", 0, false, 0, 110, "a.mov", 110 * 1920},
      {"", 0, true, 1, 5, "b.mov", 8008},
  };
  for (const auto &c : cases) {
    p.sound = c.sound;
    p.soundOffsetMs = c.offsetMs;
    p.ntsc = c.ntsc;
    const sim::SceneSoundSource s = sim::sceneSound(p, c.master, c.sourceIn);
    EXPECT_EQ(s.file, c.file);
    EXPECT_EQ(s.separate, !c.sound.empty());
    EXPECT_EQ(s.first, c.first) << c.file << " " << c.master;
  }
  EXPECT_EQ(sim::referenceClipOf(p), 1);
}

} // namespace

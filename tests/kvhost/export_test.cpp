// The result scene leaving kvhost as files, each read back by a peer nobody here wrote: the
// interchange files by Python's JSON and XML parsers (their clips, source ranges and record
// times against the EDL's events), the renders by ffprobe and ffmpeg (every frame against the
// material the storyboard plays there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/kvhost_run.h"
#include "../support/result_read.h"
#include "media/material.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Frame;
using kvtest::HostRun;
using kvtest::slurp;
using nlohmann::json;

bool haveTool(const char *name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Four synthetic cameras; the master has a few frames without picture that the result plays.
std::string fourClips(bool ntsc, const std::string &footage = "") {
  return std::string(R"({"project": 3, "ntsc": )") + (ntsc ? "true" : "false") +
         R"(, "clips": [
    {"name": "Cam A", "id": 11, "frames": 150, "gaps": [[60, 64]]},
    {"name": "Cam B", "id": 12, "trimIn": 10, )" +
         (footage.empty() ? R"("frames": 150)" : R"("dv": ")" + footage + "\"") + R"(},
    {"name": "Cam C", "id": 13, "frames": 150, "gaps": [[80, 90]]},
    {"name": "Cam D", "id": 14, "frames": 150, "trimIn": 5}],
  "storyboard": [{"clip": "Cam A"}]})";
}

// Cuts to every camera, a one-frame cut, a camera that runs out of picture and a long insert.
const char kScript[] =
    "click camera1\nclick choose\nchoose \"Cam A\"\nclick camera2\nclick choose\n"
    "choose \"Cam B\"\nclick camera3\nclick choose\nchoose \"Cam C\"\n"
    "click camera4\nclick choose\nchoose \"Cam D\"\nclick camera1\nclick play\n"
    "wait 12\nclick camera2\nwait 15\nclick camera3\nwait 30\nkey camera4\n"
    "wait 1\nclick camera1\nwait 20\nclick camera3\nwait 45\nclick camera2\n"
    "wait 10\nclick ok\nanswer yes\n";

class ExportProgramTest : public kvtest::ScratchFolderTest {
protected:
  ExportProgramTest() : ScratchFolderTest("kvhost-export-") {}

  HostRun kvhostEdit(const std::string &args) const {
    return runInFolder("'" KV_KVHOST "' edit --plugin '" KV_PLUGIN "' --no-pictures --out o " +
                       args);
  }
};

// What a timeline shows, by record frame: the clip's name ("-" = black) and its source frame.
using Shown = std::map<int64_t, Frame>;

Shown edlFrames(const std::string &edl, int rate) {
  Shown shown;
  for (const kvtest::EdlEvent &e : kvtest::parseEdl(edl)) {
    if (e.track != "V") {
      continue; // the sound's event: under the whole scene
    }
    const int64_t rec = kvtest::frames(e.recIn, rate), src = kvtest::frames(e.srcIn, rate);
    for (int64_t k = 0; k < kvtest::frames(e.recOut, rate) - rec; ++k) {
      shown[rec + k] = {e.clip.empty() ? "-" : e.clip, e.clip.empty() ? 0 : src + k};
    }
  }
  return shown;
}

struct Interchange {
  int status = -1;
  std::string err;
  Shown shown;
  std::map<std::string, std::string> refs;
  int items = -1;
  std::vector<std::string> sounds;               // OTIO, MLT: "CLIP SOURCE FRAMES URL"
  std::vector<std::string> soundGaps;            // OTIO, MLT: frames of silence before it
  std::vector<std::string> connected;            // FCPXML: "CLIP START AT FRAMES" of sound
  std::map<std::string, std::string> assetKinds; // FCPXML: name -> "WxH DURATION SOUND"
};

Interchange readInterchange(const fs::path &dir, const char *kind, const std::string &file,
                            const char *rate) {
  const std::string out = dir / (std::string(kind) + ".txt"),
                    err = dir / (std::string(kind) + ".err");
  const int raw = std::system(("cd '" + dir.string() + "' && python3 '" KV_INTERCHANGE "' " + kind +
                               " " + file + " " + rate + " >'" + out + "' 2>'" + err + "'")
                                  .c_str());
  Interchange x;
  x.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  x.err = slurp(err);
  for (const std::string &line : kvtest::linesOf(slurp(out))) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
      f.push_back(field);
    }
    if (f.size() == 4 && f[0] == "frame") {
      x.shown[std::stoll(f[1])] = {f[2], std::stoll(f[3])};
    } else if (f.size() == 3 && f[0] == "ref") {
      x.refs[f[1]] = f[2];
    } else if (f.size() == 2 && f[0] == "items") {
      x.items = std::stoi(f[1]);
    } else if (f.size() == 5 && f[0] == "sound") {
      x.sounds.push_back(f[1] + " " + f[2] + " " + f[3] + " " + f[4]);
    } else if (f.size() == 2 && f[0] == "soundgap") {
      x.soundGaps.push_back(f[1]);
    } else if (f.size() == 5 && f[0] == "connected-sound") {
      x.connected.push_back(f[1] + " " + f[2] + " " + f[3] + " " + f[4]);
    } else if (f.size() == 5 && f[0] == "asset") {
      x.assetKinds[f[1]] = f[2] + " " + f[3] + " " + f[4];
    } else {
      ADD_FAILURE() << kind << ": unexpected line '" << line << "'";
    }
  }
  return x;
}

// Names no file format takes as they are (control characters, characters XML forbids, markup,
// quotes, line breaks of every kind, the longest name a project allows): every export still
// reads with the strictest reader of its format, and every clip is still found by its name.
TEST_F(ExportProgramTest, HostileNamesKeepEveryExportReadable) {
  if (!haveTool("python3")) {
    GTEST_SKIP() << "python3 is missing";
  }
  // The longest name a project takes (200 bytes), of characters outside the BMP as JSON writes
  // them: surrogate pairs.
  std::string longName = "N4 ";
  for (int k = 0; k < 49; ++k) {
    longName += "\\uD834\\uDD1E";
  }
  longName += "x";
  const struct {
    std::string marker, json; // the name as a JSON string's text
    bool camera;              // loaded into a camera (so in every export), or only in the project
  } names[] = {
      {"N1", R"(N1 controls \u0001\u001b\u001f\u007f\t end)", true},
      {"N2", R"(N2 \uFFFE \uFFFF \uFDD0 noncharacters)", true},
      {"N3", R"(N3 & <b> 'q' &amp; ]]> \u0085\u009b C1)", true},
      {"N4", longName, true},
      {"N5", R"(N5 \"quoted\" name)", false},
      {"N6", R"(N6 line\nbreak\r\u2028\u2029 end)", false},
  };
  std::string clips, script;
  int camera = 0;
  for (const auto &n : names) {
    clips += std::string(clips.empty() ? "" : ",\n") + R"(    {"name": ")" + n.json +
             R"(", "frames": 100})";
    if (n.camera) {
      script += "click camera" + std::to_string(++camera) + "\nclick choose\nchoose \"" +
                json::parse("\"" + n.json + "\"").get<std::string>() + "\"\n";
    }
  }
  write("p.json", R"({"project": 4, "clips": [)"
                  "\n" +
                      clips + R"(], "storyboard": [{"clip": "N5 \"quoted\" name"}]})");
  write("s.txt", script + "click camera1\nclick play\nwait 10\nclick camera2\nwait 10\n"
                          "click camera3\nwait 10\nclick camera4\nwait 10\nclick ok\nanswer yes\n");
  const std::string files[] = {"e.edl", "t.otio", "t.fcpxml", "m.mlt"};
  const HostRun r = kvhostEdit("--project p.json --script s.txt --edl e.edl --otio t.otio "
                               "--fcpxml t.fcpxml --mlt m.mlt");
  ASSERT_EQ(r.status, 0) << r.err;
  const HostRun read = runInFolder("python3 '" KV_STRICT_READ "' e.edl t.otio t.fcpxml m.mlt");
  ASSERT_EQ(read.status, 0) << read.err;
  for (const auto &n : names) {
    for (const std::string &file : files) {
      if (!n.camera && file != "t.fcpxml") {
        continue;
      }
      const bool found =
          std::regex_search(read.out, std::regex("(^|\n)" + file + "\t['\"]" + n.marker));
      EXPECT_TRUE(found) << n.marker << " not named in " << file << ":\n" << read.out;
    }
  }
  // What XML forbids is replaced, not carried through to a laxer reader.
  EXPECT_FALSE(
      std::regex_search(read.out, std::regex("(^|\n)(t\\.fcpxml|m\\.mlt)\t[^\n]*\\\\ufffe")))
      << read.out;

  // A lone surrogate is no text: the project is refused before the session, and nothing is
  // written.
  write("lone.json", R"({"clips": [{"name": "Cam \uD800 A", "frames": 100}]})");
  const HostRun lone = kvhostEdit("--project lone.json --script s.txt --edl l.edl --otio l.otio");
  EXPECT_EQ(lone.status, 2);
  EXPECT_EQ(std::count(lone.err.begin(), lone.err.end(), '\n'), 1) << lone.err;
  EXPECT_EQ(lone.err.rfind("kvhost edit: lone.json", 0), 0u) << lone.err;
  EXPECT_FALSE(fs::exists(dir / "l.edl") || fs::exists(dir / "l.otio"));
}

// The demo and an NTSC session with DV footage: both interchange files show, frame by frame,
// what the EDL's events say, and they name the footage.
TEST_F(ExportProgramTest, InterchangeFilesShowTheEdlsEvents) {
  if (!haveTool("python3") || !haveTool("ffmpeg")) {
    GTEST_SKIP() << "python3 or ffmpeg is missing";
  }
  ASSERT_EQ(std::system(("cd '" + dir.string() +
                         "' && ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 "
                         "-frames:v 320 -target ntsc-dv -an -y 'cam b.dv'")
                            .c_str()),
            0);
  write("ntsc.json", fourClips(true, "cam b.dv"));
  write("s.txt", kScript);
  const struct {
    const char *name, *args, *rate;
    int timecodeRate;
  } cases[] = {
      {"demo", "", "25", 25},
      {"ntsc", "--project ntsc.json --script s.txt", "30000/1001", 30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun r = kvhostEdit(std::string(c.args) +
                                 " --report r.json --edl e.edl --otio t.otio --fcpxml t.fcpxml");
    ASSERT_EQ(r.status, 0) << r.err;
    const Shown edl = edlFrames(slurp(dir / "e.edl"), c.timecodeRate);
    const std::vector<Frame> scene = kvtest::flattenReport(json::parse(slurp(dir / "r.json")));
    ASSERT_EQ(edl.size(), scene.size());
    const size_t events = kvtest::parseEdl(slurp(dir / "e.edl")).size();
    for (const char *kind : {"otio", "fcpxml"}) {
      SCOPED_TRACE(kind);
      const Interchange x = readInterchange(dir, kind, std::string("t.") + kind, c.rate);
      ASSERT_EQ(x.status, 0) << x.err;
      EXPECT_EQ(x.shown, edl);
      if (std::string(kind) == "otio") {
        EXPECT_EQ(x.items, int(events)) << "one clip or gap an EDL event";
      }
      for (const auto &[clip, url] : x.refs) {
        const bool footage = std::string(c.name) == "ntsc" && clip == "Cam B";
        EXPECT_EQ(url, footage ? "file://" + (dir / "cam%20b.dv").string() : "missing") << clip;
      }
    }
    for (const char *file : {"e.edl", "t.otio", "t.fcpxml", "r.json"}) {
      fs::remove(dir / file);
    }
  }
}

// Footage of its own size, rate and sound: the EDL names each clip's file and carries the
// master's sound under the whole scene, the OTIO file has that sound as an audio track, and the
// FCPXML's assets each give their own file's picture size, rate and sound.
TEST_F(ExportProgramTest, FootageHandsOnItsFilesFormatsAndSound) {
  if (!haveTool("python3") || !haveTool("ffmpeg")) {
    GTEST_SKIP() << "python3 or ffmpeg is missing";
  }
  ASSERT_EQ(
      std::system(("cd '" + dir.string() +
                   "' && ffmpeg -v error -f lavfi -i testsrc=size=320x180:rate=25 -f lavfi "
                   "-i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -pix_fmt "
                   "yuv420p -c:a aac -ac 1 -shortest -y 'wide shot.mp4' && ffmpeg -v error "
                   "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                   "sine=frequency=880:sample_rate=48000 -t 3 -target pal-dv -ac 2 -y side.dv")
                      .c_str()),
      0);
  write("p.json", R"({"project": 5, "clips": [
    {"name": "Wide", "media": "wide shot.mp4", "trimIn": 7},
    {"name": "Side", "dv": "side.dv"},
    {"name": "Synth", "frames": 100}],
  "storyboard": [{"clip": "Wide"}]})");
  write("s.txt", "click camera1\nclick choose\nchoose Wide\nclick camera2\nclick choose\n"
                 "choose Side\nclick camera3\nclick choose\nchoose Synth\nclick camera1\n"
                 "click play\nwait 15\nclick camera2\nwait 15\nclick camera3\nwait 15\n"
                 "click camera1\nwait 10\nclick ok\nanswer yes\n");
  const HostRun r = kvhostEdit("--project p.json --script s.txt --report r.json --edl e.edl "
                               "--otio t.otio --fcpxml t.fcpxml");
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(slurp(dir / "r.json"));
  const json &scene = report["storyboard"][report["activeScene"].get<size_t>()];
  const int sourceIn = scene["sourceIn"].get<int>(), frames = scene["frames"].get<int>();
  const std::string wide = (dir / "wide shot.mp4").string(), side = (dir / "side.dv").string();

  const std::vector<kvtest::EdlEvent> events = kvtest::parseEdl(slurp(dir / "e.edl"));
  std::map<std::string, std::string> files;
  std::vector<kvtest::EdlEvent> sound;
  for (const kvtest::EdlEvent &e : events) {
    if (e.track == "V") {
      files[e.clip] = e.file;
    } else {
      sound.push_back(e);
    }
  }
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{{"Wide", wide}, {"Side", side}, {"Synth", ""}}));
  ASSERT_EQ(sound.size(), 1u) << slurp(dir / "e.edl");
  EXPECT_EQ(sound[0].track, "A") << "the master's sound is mono";
  EXPECT_EQ(sound[0].clip, "Wide");
  EXPECT_EQ(sound[0].file, wide);
  EXPECT_EQ(kvtest::frames(sound[0].srcIn, 25), sourceIn);
  EXPECT_EQ(kvtest::frames(sound[0].recIn, 25), 3600 * 25);
  EXPECT_EQ(kvtest::frames(sound[0].recOut, 25), 3600 * 25 + frames);

  const Interchange otio = readInterchange(dir, "otio", "t.otio", "25");
  ASSERT_EQ(otio.status, 0) << otio.err;
  EXPECT_EQ(otio.sounds,
            std::vector<std::string>{"Wide " + std::to_string(sourceIn) + " " +
                                     std::to_string(frames) + " " + otio.refs.at("Wide")});
  const Interchange fcpxml = readInterchange(dir, "fcpxml", "t.fcpxml", "25");
  ASSERT_EQ(fcpxml.status, 0) << fcpxml.err;
  EXPECT_EQ(fcpxml.assetKinds,
            (std::map<std::string, std::string>{{"Wide", "320x180 1/25s 1x44100"},
                                                {"Side", "720x576 1/25s 2x48000"},
                                                {"Synth", "720x576 1/25s -"}}));
}

// The quality a person chooses reaches the encoder: x264 writes its settings into the stream.
TEST_F(ExportProgramTest, RenderQualityOptionsReachTheEncoder) {
  write("p.json", fourClips(false));
  write("s.txt", kScript);
  const struct {
    const char *options, *settings;
  } cases[] = {{"", "crf=18.0"},
               {"--render-crf 30 --render-preset ultrafast", "crf=30.0"},
               {"--render-crf 0 --render-preset medium", "qp=0"}}; // 0: lossless
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    const HostRun r =
        kvhostEdit("--project p.json --script s.txt --render v.mkv " + std::string(c.options));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string video = slurp(dir / "v.mkv");
    EXPECT_NE(video.find(std::string(" ") + c.settings), std::string::npos);
    // ultrafast turns off what the slower presets use: CABAC and sub-pixel refinement.
    const bool ultrafast = std::string(c.options).find("ultrafast") != std::string::npos;
    EXPECT_EQ(video.find(" cabac=0 ") != std::string::npos, ultrafast);
  }
}

// A file that cannot be made is one line naming it, status 2 before the session starts, and no
// file left behind; a session that ends without a result writes none of them.
TEST_F(ExportProgramTest, ErrorsAreOneLineAndLeaveNoFile) {
  write("p.json", fourClips(false));
  write("s.txt", kScript);
  write("cancel.txt", "click camera1\nclick choose\nchoose \"Cam A\"\nclick play\nwait 5\n"
                      "click camera2\nwait 5\nclick cancel\n");
  fs::create_directories(dir / "folder.mkv");
  const struct {
    std::string args, file, error;
  } cases[] = {
      {"--render v.mp4 --render-crf 52", "v.mp4",
       "kvhost edit: --render-crf: \"52\" is not a whole number from 0 to 51\n"},
      {"--render v.mp4 --render-crf 1.5", "v.mp4",
       "kvhost edit: --render-crf: \"1.5\" is not a whole number from 0 to 51\n"},
      {"--render v.mkv --render-preset quick", "v.mkv",
       "kvhost edit: --render-preset: \"quick\" is none of ultrafast, superfast, veryfast, "
       "faster, fast, medium, slow, slower, veryslow\n"},
      {"--render v.mp4 --render-size 1921x1080", "v.mp4",
       "kvhost edit: --render-size: \"1921x1080\" is not WIDTHxHEIGHT with even sides from 16 "
       "to 8192\n"},
      {"--render v.mp4 --render-size 8194x64", "v.mp4",
       "kvhost edit: --render-size: \"8194x64\" is not WIDTHxHEIGHT"},
      {"--render v.mp4 --render-size 1280", "v.mp4",
       "kvhost edit: --render-size: \"1280\" is not WIDTHxHEIGHT"},
      {"--render v.mp4 --render-size 0640x480", "v.mp4",
       "kvhost edit: --render-size: \"0640x480\" is not WIDTHxHEIGHT"},
      {"--render v.avi", "v.avi",
       "kvhost edit: v.avi: unknown extension \".avi\": the renderer writes .mkv, .mp4, .mov or "
       ".dv\n"},
      {"--render v", "v",
       "kvhost edit: v: unknown extension \"\": the renderer writes .mkv, .mp4, .mov or .dv\n"},
      {"--render no/such/v.mp4", "no/such/v.mp4",
       "kvhost edit: no/such/v.mp4: cannot be written: its folder no/such does not exist\n"},
      {"--render folder.mkv", "folder.mkv/x",
       "kvhost edit: folder.mkv: cannot be written: is a directory\n"},
      {"--otio no/such/t.otio", "no/such/t.otio",
       "kvhost edit: no/such/t.otio: cannot be written: its folder no/such does not exist\n"},
      {"--fcpxml no/such/t.fcpxml", "no/such/t.fcpxml",
       "kvhost edit: no/such/t.fcpxml: cannot be written: its folder no/such does not exist\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun r = kvhostEdit("--project p.json --script s.txt " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "the session ran";
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir / c.file));
  }
  const HostRun cancelled = kvhostEdit("--project p.json --script cancel.txt --edl e.edl --otio "
                                       "t.otio --fcpxml t.fcpxml --render v.mkv");
  EXPECT_EQ(cancelled.status, 1) << cancelled.err;
  EXPECT_EQ(cancelled.err, "kvhost edit: e.edl: the session built no result to export\n");
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "o" || name == "folder.mkv" || name.find(".txt") != std::string::npos ||
                name == "p.json")
        << "left behind: " << name;
  }
}

// On a terminal the render shows its progress in place and clears it before the summary.
TEST_F(ExportProgramTest, RenderProgressOnlyOnATerminal) {
  if (!haveTool("ffmpeg")) {
    GTEST_SKIP() << "ffmpeg is missing";
  }
  write("p.json", fourClips(false));
  write("s.txt", kScript);
  const HostRun r = runOnTerminal("'" KV_KVHOST "' edit --plugin '" KV_PLUGIN
                                  "' --no-pictures --out o --project p.json --script s.txt "
                                  "--render v.mkv");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("\rrender 150/150 frames, [0-9]+ fps, 0:00 left")))
      << r.out;
  // Cleared before the summary, which follows on the same line's start.
  const size_t summary = r.out.find("Project 3");
  ASSERT_NE(summary, std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out.substr(0, summary), std::regex("left\r +\r$"))) << r.out;
  EXPECT_EQ(r.out.find("render ", summary), std::string::npos) << r.out;
}

// ---- renders ----------------------------------------------------------------------------------

std::string probe(const fs::path &dir, const std::string &file, const char *stream,
                  const char *entries) {
  const fs::path out = dir / "probe.txt";
  std::system(("ffprobe -v error -count_frames -select_streams " + std::string(stream) +
               " -show_entries stream=" + entries + " -of default=nw=1 '" + (dir / file).string() +
               "' >'" + out.string() + "' 2>&1")
                  .c_str());
  return slurp(out);
}

struct ClipOfTest {
  uint32_t id = 0;
  int position = 0; // 1-based place in the project
  int32_t frames = 0;
  std::vector<std::pair<int, int>> gaps;
  bool hasPicture(int64_t f) const {
    if (f < 0 || f >= frames) {
      return false;
    }
    return std::none_of(gaps.begin(), gaps.end(),
                        [f](const auto &g) { return f >= g.first && f <= g.second; });
  }
};

// Pictures of the synthetic material on every second line, kept while a stretch plays.
class Reference {
public:
  Reference(int width, int lines) : width_(width), lines_(lines) {}

  const std::vector<uint8_t> &picture(const ClipOfTest &c, int64_t frame) {
    const auto key = std::make_pair(c.id, frame);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      return it->second;
    }
    if (cache_.size() > 8) {
      cache_.clear();
    }
    std::vector<uint8_t> &px = cache_[key];
    std::vector<uint32_t> whole(size_t(width_) * size_t(lines_));
    sim::syntheticFrame(c.id, c.position, int32_t(frame), width_, lines_, lines_, whole.data());
    px.resize(size_t(width_) * size_t((lines_ + 1) / 2) * 3);
    uint8_t *out = px.data();
    for (int line = 0; line < lines_; line += 2) {
      for (int x = 0; x < width_; ++x) {
        const uint32_t p = whole[size_t(line) * size_t(width_) + size_t(x)];
        *out++ = uint8_t(p);
        *out++ = uint8_t(p >> 8);
        *out++ = uint8_t(p >> 16);
      }
    }
    return px;
  }

private:
  int width_, lines_;
  std::map<std::pair<uint32_t, int64_t>, std::vector<uint8_t>> cache_;
};

// Of the pixels where two pictures differ clearly, the share where the decoded one is nearer the
// first.
double nearerShare(const std::vector<uint8_t> &decoded, const std::vector<uint8_t> &a,
                   const std::vector<uint8_t> &b) {
  size_t differ = 0, nearer = 0;
  for (size_t i = 0; i + 2 < a.size(); i += 3) {
    int ab = 0, da = 0, db = 0;
    for (size_t k = i; k < i + 3; ++k) {
      ab += std::abs(a[k] - b[k]);
      da += std::abs(decoded[k] - a[k]);
      db += std::abs(decoded[k] - b[k]);
    }
    if (ab > 24) {
      ++differ;
      nearer += da < db ? 1 : 0;
    }
  }
  return differ == 0 ? 1.0 : double(nearer) / double(differ);
}

// Checks one decoded frame (YUV 4:4:4, every second line) against what the scene plays: the
// clip by the colour of its code strip, the frame by being nearer its own picture than its
// neighbours' (the moving bar and the counter tell them apart).
void checkFrame(const std::vector<uint8_t> &decoded, const ClipOfTest *clip, int64_t frame,
                Reference &reference, int width) {
  if (clip == nullptr || !clip->hasPicture(frame)) {
    size_t dark = 0;
    for (size_t i = 0; i < decoded.size(); i += 3) {
      dark += decoded[i] < 24 ? 1 : 0;
    }
    EXPECT_GT(double(dark), 0.98 * double(decoded.size() / 3)) << "not black";
    return;
  }
  double stripU = 0;
  for (int x = 0; x < width; ++x) {
    stripU += decoded[size_t(width + x) * 3 + 1]; // line 2, inside the strip
  }
  EXPECT_NEAR(stripU / width, sim::materialClipCode(clip->id), 4.0) << "another clip's strip";
  const std::vector<uint8_t> own = reference.picture(*clip, frame); // a copy: the cache may drop it
  double error = 0;
  for (size_t i = 0; i < own.size(); ++i) {
    error += std::abs(decoded[i] - own[i]);
  }
  EXPECT_LT(error / double(own.size()), 4.0) << "far from its own picture";
  for (const int64_t other : {frame - 1, frame + 1}) {
    if (clip->hasPicture(other)) {
      EXPECT_GT(nearerShare(decoded, own, reference.picture(*clip, other)), 0.9)
          << "as near frame " << other;
    }
  }
}

// Every container: ffprobe's count of frames, their rate and codecs; every frame decoded back
// shows the material the storyboard plays there; the sound runs the scene's length (silent, as
// synthetic clips have none).
// Long: one pass over the decoded frames checks every container and standard alike.
TEST_F(ExportProgramTest, RenderShowsEveryFrameTheStoryboardPlays) {
  if (!haveTool("ffmpeg") || !haveTool("ffprobe")) {
    GTEST_SKIP() << "ffmpeg or ffprobe is missing";
  }
  write("s.txt", kScript);
  const struct {
    const char *file;
    bool ntsc;
    const char *video, *audio;
  } cases[] = {
      {"v.mp4", false, "h264", "aac"},        {"v.mkv", true, "h264", "pcm_s16le"},
      {"v.mov", false, "h264", "pcm_s16le"},  {"v.dv", false, "dvvideo", "pcm_s16le"},
      {"v.dv", true, "dvvideo", "pcm_s16le"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.ntsc ? " NTSC" : " PAL"));
    write("p.json", fourClips(c.ntsc));
    const HostRun r = kvhostEdit("--project p.json --script s.txt --report r.json --render " +
                                 std::string(c.file));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "a progress line in a file";
    EXPECT_NE(r.out.find("  video     " + std::string(c.file) + "\n"), std::string::npos) << r.out;
    const json report = json::parse(slurp(dir / "r.json"));
    const std::vector<Frame> scene = kvtest::flattenReport(report);
    const std::string rate = c.ntsc ? "30000/1001" : "25/1";
    EXPECT_EQ(probe(dir, c.file, "v:0", "codec_name,r_frame_rate,nb_read_frames"),
              "codec_name=" + std::string(c.video) + "\nr_frame_rate=" + rate +
                  "\nnb_read_frames=" + std::to_string(scene.size()) + "\n");
    // A 4:3 picture on its standard's pixels, and the matrix it is in (DV has no field for it:
    // its matrix is standard definition's by definition).
    const bool dv = std::string(c.video) == "dvvideo";
    EXPECT_EQ(probe(dir, c.file, "v:0", "sample_aspect_ratio,display_aspect_ratio,color_space"),
              std::string(c.ntsc ? "sample_aspect_ratio=8:9" : "sample_aspect_ratio=16:15") +
                  "\ndisplay_aspect_ratio=4:3\ncolor_space=" +
                  (dv       ? "unknown"
                   : c.ntsc ? "smpte170m"
                            : "bt470bg") +
                  "\n");
    EXPECT_EQ(probe(dir, c.file, "a:0", "codec_name,sample_rate,channels"),
              "codec_name=" + std::string(c.audio) + "\nsample_rate=48000\nchannels=2\n");

    std::map<std::string, ClipOfTest> clips;
    const json project = json::parse(fourClips(c.ntsc));
    for (size_t i = 0; i < project["clips"].size(); ++i) {
      const json &j = project["clips"][i];
      ClipOfTest t{j["id"], int(i) + 1, j["frames"], {}};
      for (const json &g : j.value("gaps", json::array())) {
        t.gaps.emplace_back(g[0], g[1]);
      }
      clips[j["name"]] = t;
    }
    const int width = 720, lines = c.ntsc ? 480 : 576;
    Reference reference(width, lines);
    std::FILE *pipe = popen(
        ("ffmpeg -v error -i '" + (dir / c.file).string() + "' -f rawvideo -pix_fmt yuv444p -")
            .c_str(),
        "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<uint8_t> planes(size_t(width) * size_t(lines) * 3);
    std::vector<uint8_t> decoded(size_t(width) * size_t((lines + 1) / 2) * 3);
    size_t frame = 0;
    while (std::fread(planes.data(), 1, planes.size(), pipe) == planes.size()) {
      const size_t plane = size_t(width) * size_t(lines);
      uint8_t *out = decoded.data();
      for (int line = 0; line < lines; line += 2) {
        for (int x = 0; x < width; ++x) {
          const size_t i = size_t(line) * size_t(width) + size_t(x);
          *out++ = planes[i];
          *out++ = planes[plane + i];
          *out++ = planes[2 * plane + i];
        }
      }
      ASSERT_LT(frame, scene.size());
      SCOPED_TRACE("scene frame " + std::to_string(frame) + ": " + scene[frame].first + " " +
                   std::to_string(scene[frame].second));
      const auto it = clips.find(scene[frame].first);
      checkFrame(decoded, it == clips.end() ? nullptr : &it->second, scene[frame].second, reference,
                 width);
      if (HasFailure()) {
        break; // one frame's story is enough
      }
      ++frame;
    }
    pclose(pipe);
    ASSERT_EQ(frame, scene.size());

    // The sound: the scene's length (AAC may pad its last block), silence.
    std::FILE *sound = popen(
        ("ffmpeg -v error -i '" + (dir / c.file).string() + "' -f s16le -ac 2 -ar 48000 -").c_str(),
        "r");
    ASSERT_NE(sound, nullptr);
    int16_t block[4096];
    size_t samples = 0;
    int loudest = 0;
    for (size_t n; (n = std::fread(block, sizeof(int16_t), 4096, sound)) > 0;) {
      samples += n / 2;
      for (size_t i = 0; i < n; ++i) {
        loudest = std::max(loudest, std::abs(int(block[i])));
      }
    }
    pclose(sound);
    const double expected = double(scene.size()) * 48000.0 / (c.ntsc ? 30000.0 / 1001 : 25.0);
    EXPECT_NEAR(double(samples), expected, 1024.0);
    EXPECT_LE(loudest, 1);
  }
}

// A file's sound as ffmpeg decodes it: mono, 16 bits, 48 kHz, from sample `first` on.
std::vector<int16_t> decodedSound(const fs::path &file, int64_t first) {
  std::FILE *pipe = popen(("ffmpeg -v error -i '" + file.string() +
                           "' -map 0:a:0 -af atrim=start_sample=" + std::to_string(first) +
                           " -f s16le -ac 1 -ar 48000 -")
                              .c_str(),
                          "r");
  std::vector<int16_t> out;
  if (pipe == nullptr) {
    return out;
  }
  int16_t block[4096];
  for (size_t n; (n = std::fread(block, sizeof(int16_t), 4096, pipe)) > 0;) {
    out.insert(out.end(), block, block + n);
  }
  pclose(pipe);
  return out;
}

struct Match {
  int lag = 0;
  double correlation = 0; // normalised, -1..1
};

// The lag (within ±maxLag samples) at which b best matches the window of a at `at`.
Match bestLag(const std::vector<int16_t> &a, const std::vector<int16_t> &b, size_t at,
              size_t window, int maxLag) {
  Match best{0, -2};
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = at; i < at + window; ++i) {
      const double x = a[i], y = b[size_t(int64_t(i) + lag)];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > best.correlation) {
      best = {lag, c};
    }
  }
  return best;
}

// Footage with sound: the render's sound is camera 1's own from its trim on, through the cuts
// to another camera with a sound of its own (cross-correlated with ffmpeg's decoding of the
// master's file: offset 0); a master without sound renders silence; FCPXML's assets say which
// files carry sound.
TEST_F(ExportProgramTest, RenderCarriesTheMastersSound) {
  if (!haveTool("ffmpeg")) {
    GTEST_SKIP() << "ffmpeg is missing";
  }
  const std::string make = "cd '" + dir.string() + "' && ffmpeg -nostdin -v error -y ";
  const std::string picture = "-f lavfi -i testsrc=size=320x240:rate=25 ";
  auto noise = [](int seed, int rate) {
    return "-f lavfi -i anoisesrc=color=pink:amplitude=0.4:seed=" + std::to_string(seed) +
           ":sample_rate=" + std::to_string(rate) + " ";
  };
  ASSERT_EQ(std::system((make + picture + noise(11, 48000) +
                         "-t 8 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac a.mp4")
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system((make + picture + noise(23, 44100) + "-t 8 -c:v ffv1 -c:a flac b.mkv").c_str()),
      0);
  ASSERT_EQ(std::system((make + picture + "-t 8 -c:v mpeg4 -an c.mov").c_str()), 0);
  write("p.json", R"({"project": 4, "clips": [
    {"name": "Cam A", "media": "a.mp4", "trimIn": 20},
    {"name": "Cam B", "media": "b.mkv"},
    {"name": "Cam C", "media": "c.mov", "trimIn": 20}],
  "storyboard": [{"clip": "Cam A"}]})");
  const int trimIn = 20;
  const struct {
    const char *master, *file;
    bool sound;
  } cases[] = {{"Cam A", "v.mkv", true}, {"Cam A", "v.mp4", true}, {"Cam C", "v.mkv", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.master) + " " + c.file);
    write("s.txt", "click camera1\nclick choose\nchoose \"" + std::string(c.master) +
                       "\"\nclick camera2\nclick choose\nchoose \"Cam B\"\nclick camera1\n"
                       "click play\nwait 30\nclick camera2\nwait 40\nclick camera1\nwait 30\n"
                       "click ok\nanswer yes\n");
    const HostRun r = kvhostEdit("--project p.json --script s.txt --fcpxml t.fcpxml --render " +
                                 std::string(c.file));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> rendered = decodedSound(dir / c.file, 0);
    ASSERT_GT(rendered.size(), 48000u);
    if (!c.sound) {
      EXPECT_TRUE(std::all_of(rendered.begin(), rendered.end(),
                              [](int16_t v) { return std::abs(int(v)) <= 1; }));
      continue;
    }
    const std::vector<int16_t> master = decodedSound(dir / "a.mp4", int64_t(trimIn) * 1920);
    constexpr size_t kWindow = 12000;
    constexpr int kMaxLag = 2400;
    // The scene is the master's trim (AAC may pad its last block).
    EXPECT_NEAR(double(rendered.size()), double(master.size()), 1024.0);
    const size_t n = std::min(rendered.size(), master.size());
    // Near the start, under camera 2's picture (scene frames 30 to 70), and near the end.
    for (const size_t at : {size_t(kMaxLag), size_t(45 * 1920), n - kWindow - kMaxLag}) {
      SCOPED_TRACE("sample " + std::to_string(at));
      const Match m = bestLag(rendered, master, at, kWindow, kMaxLag);
      EXPECT_EQ(m.lag, 0);
      EXPECT_GT(m.correlation, 0.6);
    }
    const std::string fcpxml = slurp(dir / "t.fcpxml");
    for (const auto &[clip, audio] :
         {std::pair{"Cam A", "hasAudio=\"1\""}, std::pair{"Cam B", "hasAudio=\"1\""},
          std::pair{"Cam C", "hasAudio=\"0\""}}) {
      const std::regex asset("<asset [^>]*name=\"" + std::string(clip) + "\"[^>]*" + audio);
      EXPECT_TRUE(std::regex_search(fcpxml, asset)) << clip;
    }
  }
}

// Per-frame PSNR (all planes) of two videos as ffmpeg measures it; `shiftA` and `shiftB` drop
// that many first frames of each, so that frame k of one meets a neighbour of the other.
std::vector<double> framePsnr(const fs::path &dir, const std::string &a, const std::string &b,
                              int shiftA, int shiftB) {
  const fs::path stats = dir / "psnr.txt";
  fs::remove(stats);
  const auto cut = [](int in, int shift) {
    return "[" + std::to_string(in) + ":v]trim=start_frame=" + std::to_string(shift) +
           ",settb=1/1000,setpts=N[v" + std::to_string(in) + "];"; // frames by count, not time
  };
  const std::string command = "cd '" + dir.string() + "' && ffmpeg -nostdin -v error -i '" + a +
                              "' -i '" + b + "' -lavfi '" + cut(0, shiftA) + cut(1, shiftB) +
                              "[v0][v1]psnr=stats_file=psnr.txt:shortest=1' -f null -";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<double> psnr;
  const std::regex value(R"(psnr_avg:(\S+))");
  for (const std::string &line : kvtest::linesOf(slurp(stats))) {
    std::smatch m;
    if (std::regex_search(line, m, value)) {
      psnr.push_back(m[1] == "inf" ? 1000.0 : std::stod(m[1]));
    }
  }
  return psnr;
}

// The MLT file rendered by melt, an editor's own engine, against kvhost's render of the same
// scene: every frame the same picture (PSNR at least 40 dB, and closer to the frame it should
// be than to either neighbour), the same number of frames, and the master's sound with no lag.
TEST_F(ExportProgramTest, MeltPlaysTheMltFileAsTheRenderShowsIt) {
  if (!haveTool("ffmpeg") || !haveTool("melt")) {
    GTEST_SKIP() << "ffmpeg or melt is missing";
  }
  const struct {
    const char *name, *size, *rate, *aspect;
    bool ntsc;
  } cases[] = {{"PAL", "720x576", "25", "16/15", false},
               {"NTSC", "720x480", "30000/1001", "8/9", true},
               {"16:9 square pixels", "640x360", "25", "1/1", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Pictures that move in every frame, soft enough that 4:2:0 sound chroma survives both
    // engines, and a different noise in each clip.
    for (int i = 1; i <= 3; ++i) {
      const std::string make =
          "cd '" + dir.string() +
          "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + c.size +
          ":rate=" + c.rate + ",scroll=h=0.01,gblur=sigma=2,hue=h=" + std::to_string(90 * i) +
          ",setsar=" + c.aspect +
          " -f lavfi -i anoisesrc=color=pink:amplitude=0.4:seed=" + std::to_string(i) +
          ":sample_rate=48000 -t 4 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "
          "-ac 2 c" +
          std::to_string(i) + ".mp4";
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    write("p.json", std::string(R"({"project": 6, "ntsc": )") + (c.ntsc ? "true" : "false") +
                        R"(, "clips": [
      {"name": "A", "media": "c1.mp4", "trimIn": 5},
      {"name": "B", "media": "c2.mp4"},
      {"name": "C", "media": "c3.mp4", "gaps": [[40, 45]]}],
      "storyboard": [{"clip": "A"}]})");
    write("s.txt", "click camera1\nclick choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                   "click camera3\nclick choose\nchoose C\nclick camera1\nclick play\nwait 12\n"
                   "click camera2\nwait 13\nclick camera3\nwait 20\nclick camera1\nwait 7\n"
                   "click ok\nanswer yes\n");
    const HostRun r = kvhostEdit("--project p.json --script s.txt --report r.json --mlt m.mlt "
                                 "--render r.mkv");
    ASSERT_EQ(r.status, 0) << r.err;
    const HostRun melt =
        runInFolder("melt -silent m.mlt -consumer avformat:melt.mkv vcodec=ffv1 acodec=pcm_s16le");
    ASSERT_EQ(melt.status, 0) << melt.err;
    const json report = json::parse(slurp(dir / "r.json"));
    const json &scene = report["storyboard"][report["activeScene"].get<size_t>()];
    const size_t frames = scene["frames"].get<size_t>();

    const std::vector<double> same = framePsnr(dir, "r.mkv", "melt.mkv", 0, 0);
    const std::vector<double> next = framePsnr(dir, "r.mkv", "melt.mkv", 0, 1);
    const std::vector<double> prev = framePsnr(dir, "r.mkv", "melt.mkv", 1, 0);
    ASSERT_EQ(same.size(), frames);
    EXPECT_EQ(probe(dir, "melt.mkv", "v:0", "nb_read_frames"),
              probe(dir, "r.mkv", "v:0", "nb_read_frames"));
    ASSERT_EQ(next.size(), frames - 1);
    ASSERT_EQ(prev.size(), frames - 1);
    for (size_t k = 0; k < frames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      EXPECT_GE(same[k], 40.0);
      if (k + 1 < frames) {
        EXPECT_GT(same[k], next[k]) << "render frame k is closer to melt's k+1";
      }
      if (k > 0) {
        EXPECT_GT(same[k], prev[k - 1]) << "render frame k is closer to melt's k-1";
      }
    }

    const std::vector<int16_t> rendered = decodedSound(dir / "r.mkv", 0);
    const std::vector<int16_t> played = decodedSound(dir / "melt.mkv", 0);
    ASSERT_GT(played.size(), 48000u);
    EXPECT_NEAR(double(played.size()), double(rendered.size()), 2048.0);
    constexpr size_t kWindow = 12000;
    constexpr int kMaxLag = 2400;
    const size_t n = std::min(rendered.size(), played.size());
    for (const size_t at : {size_t(kMaxLag), n / 2, n - kWindow - kMaxLag}) {
      SCOPED_TRACE("sample " + std::to_string(at));
      const Match m = bestLag(played, rendered, at, kWindow, kMaxLag);
      EXPECT_EQ(m.lag, 0);
      EXPECT_GT(m.correlation, 0.9);
    }
    for (const char *file : {"r.mkv", "melt.mkv", "m.mlt", "r.json"}) {
      fs::remove(dir / file);
    }
  }
}

// Footage renders at the master's own size and aspect; every other camera fits with its aspect
// kept (a 4:3 camera pillarboxed in a 16:9 frame, standard definition's colours converted for
// high definition), and every frame is the source frame ffmpeg's own scale makes of it.
TEST_F(ExportProgramTest, RenderKeepsTheFootagesSizeAndAspect) {
  if (!haveTool("ffmpeg") || !haveTool("ffprobe")) {
    GTEST_SKIP() << "ffmpeg or ffprobe is missing";
  }
  const struct {
    const char *name;
    bool ntsc;
    const char *master, *insert, *insertAspect; // sizes of cameras 1-3 and 4, 4's pixel aspect
    const char *renderSize;                     // "" = the default
    int width, height;
    const char *probed; // the render's aspects and matrix
  } cases[] = {
      {"1080p", false, "1920x1080", "720x576", "16/15", "", 1920, 1080,
       "sample_aspect_ratio=1:1\ndisplay_aspect_ratio=16:9\ncolor_space=bt709\n"},
      {"29.97", true, "640x360", "320x240", "1/1", "", 640, 360,
       "sample_aspect_ratio=1:1\ndisplay_aspect_ratio=16:9\ncolor_space=smpte170m\n"},
      {"chosen size", false, "640x360", "320x240", "1/1", "480x360", 480, 360,
       "sample_aspect_ratio=1:1\ndisplay_aspect_ratio=4:3\ncolor_space=bt470bg\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rate = c.ntsc ? "30000/1001" : "25";
    for (int i = 1; i <= 4; ++i) {
      const std::string make =
          "cd '" + dir.string() + "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" +
          (i == 4 ? c.insert : c.master) + ":rate=" + rate + ",hue=h=" + std::to_string(90 * i) +
          ",setsar=" + (i == 4 ? c.insertAspect : "1/1") +
          " -f lavfi -i sine=sample_rate=48000:frequency=" + std::to_string(300 * i) +
          " -t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 c" +
          std::to_string(i) + ".mp4";
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    write("p.json", std::string(R"({"project": 6, "ntsc": )") + (c.ntsc ? "true" : "false") +
                        R"(, "clips": [
      {"name": "A", "media": "c1.mp4"}, {"name": "B", "media": "c2.mp4"},
      {"name": "C", "media": "c3.mp4"}, {"name": "D", "media": "c4.mp4", "trimIn": 3}],
      "storyboard": [{"clip": "A"}]})");
    write("s.txt", "click camera1\nclick choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                   "click camera3\nclick choose\nchoose C\nclick camera4\nclick choose\nchoose D\n"
                   "click camera1\nclick play\nwait 8\nclick camera4\nwait 10\nclick camera2\n"
                   "wait 8\nclick camera3\nwait 6\nclick camera1\nwait 6\nclick ok\nanswer yes\n");
    const HostRun r =
        kvhostEdit("--project p.json --script s.txt --report r.json --render r.mp4" +
                   std::string(*c.renderSize != '\0' ? " --render-size " : "") + c.renderSize);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(dir, "r.mp4", "v:0", "width,height"),
              "width=" + std::to_string(c.width) + "\nheight=" + std::to_string(c.height) + "\n");
    EXPECT_EQ(probe(dir, "r.mp4", "v:0", "sample_aspect_ratio,display_aspect_ratio,color_space"),
              c.probed);

    // The scene as ffmpeg makes it from the sources: each stretch's frames scaled into the box
    // its camera's aspect takes in the frame, on black.
    const std::vector<Frame> scene = kvtest::flattenReport(json::parse(slurp(dir / "r.json")));
    ASSERT_FALSE(scene.empty());
    std::string graph, inputs, joined;
    int stretches = 0;
    std::set<std::string> cameras;
    for (size_t k = 0; k < scene.size();) {
      size_t end = k + 1;
      while (end < scene.size() && scene[end].first == scene[k].first &&
             scene[end].second == scene[end - 1].second + 1) {
        ++end;
      }
      const std::string &clip = scene[k].first;
      ASSERT_EQ(clip.size(), 1u) << "a stretch of black: " << clip;
      cameras.insert(clip);
      const bool insert = clip == "D";
      int w = 0, h = 0, an = 0, ad = 0;
      std::sscanf(insert ? c.insert : c.master, "%dx%d", &w, &h);
      std::sscanf(insert ? c.insertAspect : "1/1", "%d/%d", &an, &ad);
      // Display widths over heights, picture against frame (square pixels).
      const int64_t pw = int64_t{w} * an * c.height, fw = int64_t{c.width} * h * ad;
      int bw = c.width, bh = c.height;
      if (pw > fw) {
        bh = int((int64_t{c.height} * fw / pw + 1) & ~1);
      } else if (pw < fw) {
        bw = int((int64_t{c.width} * pw / fw + 1) & ~1);
      }
      const bool convert = c.height >= 720 && h < 720;
      const std::string label = "[s" + std::to_string(stretches) + "]";
      graph += "[" + std::to_string(clip[0] - 'A') +
               ":v]trim=start_frame=" + std::to_string(scene[k].second) +
               ":end_frame=" + std::to_string(scene[end - 1].second + 1) +
               ",setpts=PTS-STARTPTS,scale=" + std::to_string(bw) + ":" + std::to_string(bh) +
               ":flags=bicubic" + (convert ? ":in_color_matrix=bt601:out_color_matrix=bt709" : "") +
               ",pad=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":" +
               std::to_string((c.width - bw) / 2 & ~1) + ":" +
               std::to_string((c.height - bh) / 2 & ~1) + ":black,setsar=1,format=yuv420p" + label +
               ";";
      joined += label;
      ++stretches;
      k = end;
    }
    EXPECT_EQ(cameras.size(), 4u) << "every camera in the scene";
    const std::string expect = "cd '" + dir.string() +
                               "' && ffmpeg -nostdin -v error -y -i c1.mp4 -i c2.mp4 -i c3.mp4 "
                               "-i c4.mp4 -lavfi '" +
                               graph + joined + "concat=n=" + std::to_string(stretches) +
                               ":v=1:a=0' -c:v ffv1 expected.mkv";
    ASSERT_EQ(std::system(expect.c_str()), 0) << expect;
    const std::vector<double> same = framePsnr(dir, "r.mp4", "expected.mkv", 0, 0);
    const std::vector<double> next = framePsnr(dir, "r.mp4", "expected.mkv", 0, 1);
    const std::vector<double> prev = framePsnr(dir, "r.mp4", "expected.mkv", 1, 0);
    ASSERT_EQ(same.size(), scene.size());
    for (size_t k = 0; k < same.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k) + ": " + scene[k].first + " " +
                   std::to_string(scene[k].second));
      EXPECT_GE(same[k], 38.0);
      if (k + 1 < same.size()) {
        EXPECT_GT(same[k], next[k]);
      }
      if (k > 0) {
        EXPECT_GT(same[k], prev[k - 1]);
      }
    }
    for (const char *file : {"r.mp4", "expected.mkv", "r.json"}) {
      fs::remove(dir / file);
    }
  }
}

// A project that names a sound file (a recorder's, cut from one noise at a known place): every
// hand-off carries that file as the scene's sound instead of the master's, from where its offset
// puts it: between frames too (OTIO and FCPXML keep the fraction, the EDL and MLT take the
// nearest frame and say by how much), and after silence where it starts after the scene does.
// melt, playing the MLT file, gives the recorder's sound with no lag.
TEST_F(ExportProgramTest, ProjectSoundFileInEveryHandOff) {
  if (!haveTool("python3") || !haveTool("ffmpeg")) {
    GTEST_SKIP() << "python3 or ffmpeg is missing";
  }
  const std::string make = "cd '" + dir.string() + "' && ffmpeg -nostdin -v error -y ";
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(
        std::system((make +
                     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                     "anoisesrc=color=pink:amplitude=0.4:seed=" +
                     std::to_string(i) + ":sample_rate=48000 -t 3 -c:v mpeg4 -c:a pcm_s16le c" +
                     std::to_string(i) + ".mov")
                        .c_str()),
        0);
  }
  ASSERT_EQ(std::system((make + "-f lavfi -i anoisesrc=d=6:color=pink:amplitude=0.5:seed=7:"
                                "sample_rate=48000 -c:a pcm_s16le 'the recorder.wav'")
                            .c_str()),
            0);
  write("s.txt", "click camera1\nclick choose\nchoose A\nclick camera2\nclick choose\nchoose B\n"
                 "click camera1\nclick play\nwait 15\nclick camera2\nwait 15\nclick camera1\n"
                 "wait 20\nclick ok\nanswer yes\n");
  const std::string recorder = (dir / "the recorder.wav").string();
  const std::string url = "file://" + (dir / "the%20recorder.wav").string();
  const struct {
    const char *offsetMs;
    bool melt;
  } cases[] = {{"-1000", true}, {"-1010", false}, {"1000", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("soundOffset ") + c.offsetMs);
    write("p.json", std::string(R"({"project": 3, "clips": [
      {"name": "A", "media": "c1.mov", "trimIn": 5}, {"name": "B", "media": "c2.mov"}],
      "sound": "the recorder.wav", "soundOffset": )") +
                        c.offsetMs + R"(, "storyboard": [{"clip": "A"}]})");
    const HostRun r = kvhostEdit("--project p.json --script s.txt --report r.json --edl e.edl "
                                 "--otio t.otio --fcpxml t.fcpxml --mlt m.mlt");
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(slurp(dir / "r.json"));
    const json &scene = report["storyboard"][report["activeScene"].get<size_t>()];
    const int sourceIn = scene["sourceIn"].get<int>(), frames = scene["frames"].get<int>();
    // The recorder's frame under the scene's first frame: the master's moment, less the offset.
    const double at = sourceIn - std::stod(c.offsetMs) * 25 / 1000;
    const long nearest = std::lround(at), late = std::max(0L, -nearest);
    const auto number = [](double v) { // as Python prints a JSON number
      std::ostringstream out;
      out << v;
      return out.str();
    };

    const Interchange otio = readInterchange(dir, "otio", "t.otio", "25");
    ASSERT_EQ(otio.status, 0) << otio.err;
    EXPECT_EQ(otio.sounds,
              std::vector<std::string>{"the recorder.wav " + number(std::max(0.0, at)) + " " +
                                       number(frames - std::max(0.0, -at)) + " " + url});
    EXPECT_EQ(otio.soundGaps,
              at < 0 ? std::vector<std::string>{number(-at)} : std::vector<std::string>{});

    const Interchange mlt = readInterchange(dir, "mlt", "m.mlt", "25");
    ASSERT_EQ(mlt.status, 0) << mlt.err;
    EXPECT_EQ(mlt.sounds,
              std::vector<std::string>{"the recorder.wav " + std::to_string(std::max(0L, nearest)) +
                                       " " + std::to_string(frames - late) + " " + recorder});
    EXPECT_EQ(mlt.soundGaps, late > 0 ? std::vector<std::string>{std::to_string(late)}
                                      : std::vector<std::string>{});

    // FCPXML's times are fractions of a second: the recorder's own, to the sample.
    const Interchange fcpxml = readInterchange(dir, "fcpxml", "t.fcpxml", "25");
    ASSERT_EQ(fcpxml.status, 0) << fcpxml.err;
    const auto fraction = [](double frames) { // in quarter frames, as Python's Fraction prints
      const long q = std::lround(frames * 4), g = std::gcd(std::labs(q), 4L);
      return q == 0 ? std::string("0")
                    : std::to_string(q / g) + (4 / g == 1 ? "" : "/" + std::to_string(4 / g));
    };
    EXPECT_EQ(fcpxml.connected,
              std::vector<std::string>{"the recorder.wav " + fraction(std::max(0.0, at)) + " " +
                                       fraction(std::max(0.0, -at)) + " " +
                                       fraction(frames - std::max(0.0, -at))});
    EXPECT_EQ(fcpxml.assetKinds.at("the recorder.wav"), "- - 1x48000");
    EXPECT_EQ(fcpxml.refs.at("the recorder.wav"), url);

    std::vector<kvtest::EdlEvent> sound;
    for (const kvtest::EdlEvent &e : kvtest::parseEdl(slurp(dir / "e.edl"))) {
      if (e.track != "V") {
        sound.push_back(e);
      }
    }
    ASSERT_EQ(sound.size(), 1u) << slurp(dir / "e.edl");
    EXPECT_EQ(sound[0].track, "A") << "the recorder's sound is mono";
    EXPECT_EQ(sound[0].reel, "THE_RECO");
    EXPECT_EQ(sound[0].file, recorder);
    EXPECT_EQ(kvtest::frames(sound[0].srcIn, 25), std::max(0L, nearest));
    EXPECT_EQ(kvtest::frames(sound[0].recIn, 25), 3600 * 25 + late);
    EXPECT_EQ(kvtest::frames(sound[0].recOut, 25), 3600 * 25 + frames);
    char rounding[32];
    std::snprintf(rounding, sizeof rounding, "%+.2f MS", (double(nearest) - at) * 40);
    EXPECT_EQ(sound[0].rounding, rounding);

    if (c.melt && haveTool("melt")) {
      // melt's sound against the recorder's file from the frame the project puts there.
      const HostRun melt = runInFolder(
          "melt -silent m.mlt -consumer avformat:melt.mkv vcodec=ffv1 acodec=pcm_s16le");
      ASSERT_EQ(melt.status, 0) << melt.err;
      const std::vector<int16_t> played = decodedSound(dir / "melt.mkv", late * 1920);
      const std::vector<int16_t> truth =
          decodedSound(dir / "the recorder.wav", std::max(0L, nearest) * 1920);
      ASSERT_GT(played.size(), 24000u);
      EXPECT_NEAR(double(played.size()), double(frames - late) * 1920, 2048.0);
      if (late > 0) { // silence until the recorder starts
        const std::vector<int16_t> before = decodedSound(dir / "melt.mkv", 0);
        ASSERT_GT(before.size(), size_t(late * 1920));
        EXPECT_TRUE(std::all_of(before.begin(), before.begin() + late * 1920 - 480,
                                [](int16_t v) { return std::abs(int(v)) <= 1; }));
      }
      constexpr size_t kWindow = 9600;
      constexpr int kMaxLag = 960;
      const size_t n = std::min(played.size(), truth.size());
      for (const size_t at : {size_t(kMaxLag), n - kWindow - kMaxLag}) {
        SCOPED_TRACE("sample " + std::to_string(at));
        const Match m = bestLag(played, truth, at, kWindow, kMaxLag);
        EXPECT_EQ(m.lag, 0);
        EXPECT_GT(m.correlation, 0.9);
      }
    }
    for (const char *file : {"melt.mkv", "m.mlt", "r.json", "e.edl", "t.otio", "t.fcpxml"}) {
      fs::remove(dir / file);
    }
  }
}

} // namespace

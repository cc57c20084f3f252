// Footage that kvhost cannot show: one line each, naming the project file, the line of the
// clip's "media" key, the clip and what is wrong with the file; and the exit status of a bad
// project. Files are made by ffmpeg at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "footage_samples.h"
#include "kvhost_run.h"

namespace {

namespace fs = std::filesystem;

class FootageKvhostTest : public kvtest::ScratchFolderTest {
protected:
  FootageKvhostTest() : ScratchFolderTest("kv-footage-kvhost-") {}

  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (!kvtest::FootageFiles::get().ok) {
      GTEST_SKIP() << "ffmpeg is not installed: no footage to test with";
    }
  }

  kvtest::HostRun kvhost(const std::string &args) const {
    return runInFolder("'" KV_KVHOST "' " + args.substr(0, args.find(' ')) +
                       " --plugin '" KV_PLUGIN "'" + args.substr(args.find(' ')));
  }
};

TEST_F(FootageKvhostTest, BadFootageIsOneLineEach) {
  using kvtest::FootageFiles;
  const fs::path good = FootageFiles::get().path("a.mp4");
  write("notes.mp4", "a shot list, not a video\n");
  ASSERT_TRUE(FootageFiles::ffmpeg("-f lavfi -i sine=frequency=440:duration=1 '" +
                                   (dir / "tone.wav").string() + "'"));
  ASSERT_TRUE(FootageFiles::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30 -frames:v 30 "
                                   "-c:v libx264 '" +
                                   (dir / "fast.mp4").string() + "'"));
  // Half of an MP4 whose index comes at its end: a copy cut short.
  fs::copy_file(good, dir / "cut.mp4");
  fs::resize_file(dir / "cut.mp4", fs::file_size(good) / 2);
  fs::create_directory(dir / "shots.mov");
  ASSERT_EQ(::mkfifo((dir / "pipe.mkv").c_str(), 0600), 0);
  fs::copy_file(good, dir / "good.mp4");

  const std::string head = "{\"clips\": [\n {\"name\": \"Cam A\", \"frames\": 20},\n {\"name\": "
                           "\"Cam B\",\n  \"media\": ";
  const struct {
    std::string media; // the value of the "media" key, and what follows it
    std::string problem;
    bool ntsc = false;
  } cases[] = {
      {"\"notes.mp4\"", "notes.mp4 is not a video file FFmpeg can read (Invalid data found when "
                        "processing input)"},
      {"\"tone.wav\"", "tone.wav has no video stream"},
      {"\"fast.mp4\"", "fast.mp4 runs at 30 frames a second, the project at 25"},
      {"\"good.mp4\"", "good.mp4 runs at 25 frames a second, the project at 29.97 (30000/1001)",
       true},
      {"\"cut.mp4\"", "cut.mp4 is not a video file FFmpeg can read (Invalid data found when "
                      "processing input)"},
      {"\"shots.mov\"", "shots.mov is a folder, not a video file"},
      {"\"pipe.mkv\"", "pipe.mkv is not a regular file"},
      {"\"gone.mp4\"", "gone.mp4 does not exist"},
      {"\"good.mp4\", \"dv\": \"x.dv\"",
       "names both a DV file and a footage file; a clip shows one"},
      {"\"good.mp4\",\n  \"frames\": 61", "frames 61 is more than the 60 frames of good.mp4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.media);
    write("p.json", (c.ntsc ? "{\"ntsc\": true, " + head.substr(1) : head) + c.media + "}]}\n");
    const kvtest::HostRun r = kvhost("edit --project p.json --out o");
    EXPECT_EQ(r.status, 2);
    const bool framesLine = c.media.find("frames") != std::string::npos;
    EXPECT_EQ(r.err, "kvhost edit: p.json:" + std::string(framesLine ? "5" : "4") +
                         ": clips[1] (\"Cam B\"): " + c.problem + "\n");
    EXPECT_EQ(r.out, "");
  }
  // And the same clip when the file is good.
  write("p.json", head + "\"good.mp4\"}],\n \"storyboard\": [{\"clip\": \"Cam B\"}]}\n");
  write("s.kvs", "click choose\nchoose \"Cam B\"\nclick play\nwait 10\nclick ok\n");
  const kvtest::HostRun r = kvhost("edit --project p.json --script s.kvs --out o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Footage that once broke a session or was misread: names FFmpeg would take for URLs, pictures
// too big to hold, sound that starts hours after the picture. Each row: the file, the exit
// status of a session that renders the clip, the one line on stderr ("" = none), and the
// frames the clip was found to have (0 = not looked at).
TEST_F(FootageKvhostTest, UnusualFootageTable) {
  using kvtest::FootageFiles;
  auto make = [&](const std::string &args, const std::string &name) {
    ASSERT_TRUE(FootageFiles::ffmpeg(args + " '" + (dir / name).string() + "'")) << name;
  };
  const std::string small = "-f lavfi -i testsrc=size=160x120:rate=25 ";
  const std::string h264 = " -c:v libx264 -pix_fmt yuv420p";
  make(small + "-frames:v 20" + h264, "b.mp4");
  make(small + "-frames:v 12" + h264, "cam1:wide.mp4");
  make(small + "-frames:v 10" + h264, "concat:b.mp4|b.mp4");
  // WebM and MKV count their frames from their packets, as ffprobe does, without decoding.
  make(small + "-frames:v 30 -c:v libvpx-vp9 -deadline realtime -g 8", "v.webm");
  make(small + "-frames:v 35 -c:v libx264 -bf 2 -g 6", "h.mkv");
  // One picture of 9000 × 16: tiny as a file, 9000 on a side all the same.
  make("-f lavfi -i color=size=9000x16:rate=25 -frames:v 2 -c:v png", "huge.mkv");
  // Its sound stamped ten hours after its pictures, by the timestamps alone.
  make(small + "-frames:v 25" + h264, "picture.mkv");
  make("-i '" + (dir / "picture.mkv").string() +
           "' -itsoffset 36000 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
           "-map 0:v -map 1:a -c:v copy -c:a flac",
       "late.mkv");
  struct Case {
    std::string what, media;
    int status;
    std::string err;
    int frames;
  };
  const Case cases[] = {
      {"a colon in the name is no protocol", "cam1:wide.mp4", 0, "", 12},
      {"concat: is a file's name", "concat:b.mp4|b.mp4", 0, "", 10},
      {"WebM counted from its packets", "v.webm", 0, "", 30},
      {"MKV with B-frames counted from its packets", "h.mkv", 0, "", 35},
      {"a picture larger than 8192 on a side", "huge.mkv", 2,
       "kvhost edit: p.json:2: clips[0] (\"Cam A\"): huge.mkv has pictures of 9000x16, more "
       "than the 8192 on a side kvhost shows\n",
       0},
      {"sound ten hours after the picture", "late.mkv", 0, "", 25},
  };
  write("s.kvs",
        "click choose\nchoose \"Cam A\"\nclick camera2\nclick choose\nchoose \"Cam B\"\n"
        "click camera1\nclick play\nwait 4\nclick camera2\nwait 3\nclick ok\nanswer yes\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "r.mkv");
    fs::remove(dir / "r.json");
    write("p.json",
          "{\"clips\": [{\"name\": \"Cam A\",\n \"media\": " + nlohmann::json(c.media).dump() +
              "},\n {\"name\": \"Cam B\", \"frames\": 100}],\n \"storyboard\": "
              "[{\"clip\": \"Cam A\"}]}\n");
    const kvtest::HostRun r = kvhost("edit --project p.json --script s.kvs --out o --report "
                                     "r.json --no-pictures --render r.mkv");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0 || r.status != 0) {
      EXPECT_EQ(fs::exists(dir / "r.mkv"), c.status == 0);
      continue;
    }
    const nlohmann::json report = nlohmann::json::parse(kvtest::slurp(dir / "r.json"));
    EXPECT_EQ(report["storyboard"][0]["frames"], c.frames);
    EXPECT_TRUE(fs::exists(dir / "r.mkv"));
  }
}

// The first picture's bytes of an H.264 file in MP4 (every frame a key frame) zeroed where the
// container's index says they lie: the file opens, frame 0 cannot be decoded, the rest can.
bool zeroFirstPicture(const fs::path &file) {
  FILE *probe = ::popen(("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size "
                         "-of json '" +
                         file.string() + "'")
                            .c_str(),
                        "r");
  if (probe == nullptr) {
    return false;
  }
  std::string text;
  char buffer[4096];
  for (size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, probe)) > 0;) {
    text.append(buffer, n);
  }
  if (::pclose(probe) != 0) {
    return false;
  }
  const nlohmann::json first = nlohmann::json::parse(text)["packets"].at(0);
  const auto pos = std::stoll(first["pos"].get<std::string>());
  const auto size = std::stoll(first["size"].get<std::string>());
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(pos);
  f << std::string(static_cast<size_t>(size), '\0');
  return static_cast<bool>(f);
}

// Frames that cannot be decoded show black and are counted: one line for each such clip in
// the summary, and the clip with its count in the report; an intact file has neither.
TEST_F(FootageKvhostTest, UndecodableFramesAreCountedInTheSummaryAndTheReport) {
  ASSERT_TRUE(kvtest::FootageFiles::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -frames:v "
                                           "20 -c:v libx264 -g 1 -pix_fmt yuv420p '" +
                                           (dir / "intact.mp4").string() + "'"));
  fs::copy_file(dir / "intact.mp4", dir / "damaged.mp4");
  ASSERT_TRUE(zeroFirstPicture(dir / "damaged.mp4"));
  write("s.kvs", "click choose\nchoose \"Cam B\"\nclick play\nwait 5\nclick ok\n");
  for (const char *file : {"intact.mp4", "damaged.mp4"}) {
    SCOPED_TRACE(file);
    const bool damaged = std::string(file) == "damaged.mp4";
    write("p.json", std::string("{\"clips\": [{\"name\": \"Cam A\", \"frames\": 20},\n "
                                "{\"name\": \"Cam B\", \"media\": \"") +
                        file + "\"}],\n \"storyboard\": [{\"clip\": \"Cam B\"}]}\n");
    const kvtest::HostRun r =
        kvhost("edit --project p.json --script s.kvs --out o --report r.json --no-pictures");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json report = nlohmann::json::parse(kvtest::slurp(dir / "r.json"));
    const std::string line = "  \"Cam B\": 1 frame could not be decoded and showed black\n";
    if (damaged) {
      EXPECT_EQ(report["undecodableFrames"],
                nlohmann::json::parse(R"([{"clip": 1, "name": "Cam B", "frames": 1}])"));
      EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(report["undecodableFrames"], nlohmann::json::array());
      EXPECT_EQ(r.out.find("could not be decoded"), std::string::npos) << r.out;
    }
  }
}

} // namespace

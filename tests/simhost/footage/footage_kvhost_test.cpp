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

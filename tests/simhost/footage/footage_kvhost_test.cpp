// Footage that kvhost cannot show: one line each, naming the project file, the line of the
// clip's "media" key, the clip and what is wrong with the file; and the exit status of a bad
// project. Files are made by ffmpeg at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kvhost_run.h"
#include "footage_samples.h"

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
  write("s.kvs", "click choose\nchoose \"Cam B\"\nclick play\nwait 10\nclick ok\nanswer yes\n");
  const kvtest::HostRun r = kvhost("edit --project p.json --script s.kvs --out o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

} // namespace

// kvhost proxy as a user runs it, its proxies read back by ffmpeg and ffprobe: each proxy holds
// its source's frames (the same times, B-frames and gaps in the frame rate alike), each within
// the PSNR of a small JPEG of the source's frame scaled as ffmpeg scales it; a proxy is kept
// while its source stays as it is and made again when it changes; small footage gets none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kvhost_run.h"
#include "peer_tools.h"

namespace {

namespace fs = std::filesystem;
using kvtest::HostRun;
using kvtest::slurp;

bool haveTool(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class ProxyProgramTest : public kvtest::ScratchFolderTest {
protected:
  ProxyProgramTest() : kvtest::ScratchFolderTest("kvproxy-") {}

  void SetUp() override {
    kvtest::ScratchFolderTest::SetUp();
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) {
      KV_PEER_MISSING("ffmpeg or ffprobe is not installed");
    }
  }

  bool sh(const std::string &command) const {
    return std::system(("cd '" + dir.string() + "' && " + command).c_str()) == 0;
  }

  // The presentation times of a file's video frames as ffprobe gives them.
  std::vector<std::string> times(const std::string &file) const {
    sh("ffprobe -v error -select_streams v -show_entries frame=pts_time -of "
       "default=nw=1:nk=1 '" +
       file + "' > times.txt");
    std::vector<std::string> out;
    std::istringstream in(slurp(dir / "times.txt"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) {
        out.push_back(line);
      }
    }
    return out;
  }

  // The proxy the line for `clip` names, "" = none.
  static std::string proxyNamed(const std::string &out, const std::string &clip) {
    std::smatch m;
    const std::regex line(clip + ": [^\n]*proxy ([^ ]+\\.mov) \\(([0-9]+)x([0-9]+)\\)");
    return std::regex_search(out, m, line) ? m[1].str() : "";
  }
};

TEST_F(ProxyProgramTest, ProxiesHoldTheSourcesFramesAndFollowTheirChanges) {
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 ";
  ASSERT_TRUE(sh(make + "-t 2 -c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p bframes.mp4"));
  // Five frames missing in the middle: the times jump there.
  ASSERT_TRUE(sh(make + "-t 2 -vf \"select='not(between(n\\,20\\,24))'\" -fps_mode vfr "
                        "-c:v libx264 -bf 2 -pix_fmt yuv420p gaps.mkv"));
  ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                 "-c:v mpeg4 small.mov"));
  write("p.json", R"({"project": 3, "clips": [{"name": "Cam A", "media": "bframes.mp4"},
    {"name": "Cam B", "media": "gaps.mkv"}, {"name": "Cam C", "media": "small.mov"}]})");
  const HostRun made = runInFolder(KV_KVHOST " proxy --project p.json");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("Cam C: small.mov, 320x240: plays as it is"), std::string::npos)
      << made.out;
  for (const auto &[clip, source] :
       {std::pair{"Cam A", "bframes.mp4"}, std::pair{"Cam B", "gaps.mkv"}}) {
    SCOPED_TRACE(clip);
    const std::string proxy = proxyNamed(made.out, clip);
    ASSERT_NE(proxy, "") << made.out;
    EXPECT_EQ(fs::path(proxy).parent_path().filename(), "p.proxies");
    EXPECT_NE(made.out.find(std::string(clip) + ": " + source + ", 1280x720: made proxy "),
              std::string::npos);
    const std::vector<std::string> sourceTimes = times(source);
    ASSERT_GE(sourceTimes.size(), 45u);
    EXPECT_EQ(times(proxy), sourceTimes);
    EXPECT_TRUE(sh("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,"
                   "height -of csv=p=0 '" +
                   proxy + "' > stream.txt"));
    EXPECT_EQ(slurp(dir / "stream.txt"), "mjpeg,480,270\n");
    // Frame by frame, each proxy frame against its source frame scaled to the proxy's size.
    ASSERT_TRUE(sh("ffmpeg -nostdin -v error -i '" + proxy + "' -i " + source +
                   " -lavfi \"[1:v]scale=480:270[s];[0:v][s]psnr=stats_file=psnr.txt\" "
                   "-fps_mode passthrough -f null -"));
    std::istringstream stats(slurp(dir / "psnr.txt"));
    size_t frames = 0;
    for (std::string line; std::getline(stats, line); ++frames) {
      const size_t at = line.find("psnr_avg:");
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_GT(std::stod(line.substr(at + 9)), 30.0) << line;
    }
    EXPECT_EQ(frames, sourceTimes.size());
  }

  // As they are: kept. A source made again: its proxy too.
  const HostRun again = runInFolder(KV_KVHOST " proxy --project p.json");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Cam A: bframes.mp4, 1280x720: proxy "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("is up to date"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("made proxy"), std::string::npos) << again.out;
  ASSERT_TRUE(sh(make + "-t 1 -c:v libx264 -pix_fmt yuv420p bframes.mp4"));
  const HostRun changed = runInFolder(KV_KVHOST " proxy --project p.json");
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(changed.out.find("Cam A: bframes.mp4, 1280x720: made proxy"), std::string::npos)
      << changed.out;
  EXPECT_EQ(times(proxyNamed(changed.out, "Cam A")).size(), 25u);
  EXPECT_NE(changed.out.find("Cam B: gaps.mkv, 1280x720: proxy"), std::string::npos) << changed.out;
}

TEST_F(ProxyProgramTest, ErrorsAreOneLine) {
  const HostRun none = runInFolder(KV_KVHOST " proxy");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("--project"), std::string::npos) << none.err;
  write("p.json", R"({"clips": [{"name": "Cam A", "media": "missing.mp4"}]})");
  const HostRun missing = runInFolder(KV_KVHOST " proxy --project p.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

} // namespace

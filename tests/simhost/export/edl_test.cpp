// Timecodes, the stretches of a flattened scene, CMX reel names and the event lines of an EDL.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/edl.h"

namespace {

using kvhost::Stretch;

// The cases sit at the edges of each field: 1499 is 59 * 25 + 24, the last frame before a minute.
// A full day reads 24:00:00:00 and does not wrap to zero, and a negative count is shown as zero.
TEST(Timecode, CountsFramesAtTheProjectsBase) {
  const struct {
    int64_t frames;
    int rate;
    const char *text;
  } cases[] = {
      {0, 25, "00:00:00:00"},      {24, 25, "00:00:00:24"},         {25, 25, "00:00:01:00"},
      {1499, 25, "00:00:59:24"},   {90000, 25, "01:00:00:00"},      {29, 30, "00:00:00:29"},
      {108000, 30, "01:00:00:00"}, {30 * 86400, 30, "24:00:00:00"}, {-5, 25, "00:00:00:00"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kvhost::timecode(c.frames, c.rate), c.text) << c.frames << " at " << c.rate;
  }
  EXPECT_EQ(kvhost::timecodeRate(false), 25);
  // NTSC counts 30 frames to the second, although its real rate is 30000/1001.
  EXPECT_EQ(kvhost::timecodeRate(true), 30);
}

// A master of clip 0 with an insert of clip 1 and one of clip 2 right after it, and the
// master's own material jumping (two records of one clip side by side).
TEST(Stretches, SplitWhereElementOrMaterialChanges) {
  std::vector<sim::ShownFrame> frames;
  // Appends n frames whose material runs on from the given frame. The index is that of the insert,
  // or -1 for the master.
  auto run = [&](int clip, int32_t from, int n, bool insert, int index) {
    for (int k = 0; k < n; ++k) {
      frames.push_back({clip, from + k, insert, index});
    }
  };
  run(0, 10, 5, false, -1);
  run(1, 100, 3, true, 0);
  run(2, 7, 4, true, 1);
  run(1, 103, 2, true, 2); // same clip, next material, but another insert: its own event
  run(0, 24, 2, false, -1);
  run(0, 40, 1, false, -1); // the material jumps
  // Clip -1 stands for no clip; writeEdl below turns such a stretch into reel BL.
  run(-1, 0, 2, false, -1);
  const std::vector<Stretch> s = kvhost::stretchesOf(frames);
  // Each recordIn is the sum of the lengths before it: 5, then 5 + 3 = 8, then 8 + 4 = 12, and so
  // on.
  const struct {
    int32_t recordIn, frames;
    int clip;
    int32_t sourceIn;
    int insert;
  } expected[] = {{0, 5, 0, 10, -1},  {5, 3, 1, 100, 0},  {8, 4, 2, 7, 1},   {12, 2, 1, 103, 2},
                  {14, 2, 0, 24, -1}, {16, 1, 0, 40, -1}, {17, 2, -1, 0, -1}};
  ASSERT_EQ(s.size(), std::size(expected));
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].recordIn, expected[i].recordIn) << i;
    EXPECT_EQ(s[i].frames, expected[i].frames) << i;
    EXPECT_EQ(s[i].clip, expected[i].clip) << i;
    EXPECT_EQ(s[i].sourceIn, expected[i].sourceIn) << i;
    EXPECT_EQ(s[i].insert, expected[i].insert) << i;
  }
  EXPECT_TRUE(kvhost::stretchesOf({}).empty());
}

TEST(Reels, EightCharactersOfTheCmxSetUniquePerClip) {
  // Several names collide on purpose once they are upper-cased, cleaned of foreign characters and
  // cut to eight. Others leave nothing usable, or equal the words BL and AX, which an EDL
  // reserves.
  const std::vector<std::string> names = {
      "Stage left", "Stage left 2",      "stage-left", "Cam A", "Cam_A",     "",
      "%%%",        "Kamera über Bühne", "BL",         "AX",    "123456789", "\tTab\nNewline"};
  const std::vector<std::string> reels = kvhost::reelNames(names);
  ASSERT_EQ(reels.size(), names.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < reels.size(); ++i) {
    const std::string &r = reels[i];
    EXPECT_FALSE(r.empty()) << i;
    EXPECT_LE(r.size(), 8u) << r;
    for (char c : r) {
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << r;
    }
    EXPECT_TRUE(seen.insert(r).second) << "reel " << r << " twice";
  }
  EXPECT_EQ(reels[0], "STAGE_LE");
  // The name already fills eight characters, so the number takes the place of the last one; CAM_A2
  // below has room and simply grows.
  EXPECT_EQ(reels[1], "STAGE_L2");
  EXPECT_EQ(reels[2], "STAGE_L3");
  EXPECT_EQ(reels[3], "CAM_A");
  EXPECT_EQ(reels[4], "CAM_A2");
  // A name without a single usable character falls back to CLIP, numbered like any other
  // duplicate.
  EXPECT_EQ(reels[5], "CLIP");
  EXPECT_EQ(reels[6], "CLIP2");
  EXPECT_EQ(reels[7], "KAMERA_B"); // letters beyond ASCII are no reel characters
  EXPECT_NE(reels[8], "BL");       // black
  EXPECT_NE(reels[9], "AX");
  EXPECT_EQ(reels[10], "12345678");
  EXPECT_EQ(reels[11], "TAB_NEWL");
}

// One cut event per stretch, contiguous from the record start, each naming its clip and file,
// and the master's sound in one event under the whole scene.
TEST(Edl, OneCutEventPerStretchContiguousFromTheRecordStart) {
  kvhost::FlatScene in;
  in.title = "Scene\nwith a break";
  in.clips = {{"Stage left", 1, 100, "/m/stage left.mov", 2}, {"Close\rup", 2, 300, ""}};
  in.stretches = {{0, 50, 0, 0, false, -1}, {50, 30, 1, 205, true, 0}, {80, 10, -1, 0, false, -1}};
  in.frames = 90;
  in.master = 0;
  in.sound.source.file = "/m/stage left.mov"; // the master's own sound
  in.sound.clip = 0;
  std::istringstream text(kvhost::writeEdl(in));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  const std::vector<std::string> expected = {
      "TITLE: Scene with a break",
      "FCM: NON-DROP FRAME",
      "",
      "001  STAGE_LE V     C        00:00:00:00 00:00:02:00 01:00:00:00 01:00:02:00",
      "* FROM CLIP NAME: Stage left",
      "* FROM FILE: /m/stage left.mov",
      "* SOURCE FILE: /m/stage left.mov",
      "002  CLOSE_UP V     C        00:00:08:05 00:00:09:10 01:00:02:00 01:00:03:05",
      "* FROM CLIP NAME: Close up",
      "003  BL       V     C        00:00:00:00 00:00:00:10 01:00:03:05 01:00:03:15",
      // The master's stereo sound under the whole scene.
      "004  STAGE_LE AA    C        00:00:00:00 00:00:03:15 01:00:00:00 01:00:03:15",
      "* FROM CLIP NAME: Stage left",
      "* FROM FILE: /m/stage left.mov",
      "* SOURCE FILE: /m/stage left.mov",
  };
  EXPECT_EQ(lines, expected);
}

} // namespace

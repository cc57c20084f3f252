// The synthetic pictures of the clips: every camera and every frame looks different, the
// camera number stands out of its background, and the editor's quad view shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "media/material.h"
#include "session_fixture.h"
#include "world/world.h"

namespace {

constexpr uint32_t kChroma = 0xFFFF00u;

sim::ProjectSpec clips(int n, bool ntsc = false) {
  sim::ProjectSpec p;
  p.ntsc = ntsc;
  for (int i = 0; i < n; ++i) {
    p.clips.push_back(sim::makeClip("Cam " + std::to_string(i + 1), 201 + i, 2000));
  }
  return p;
}

// A whole picture, for comparing frames.
std::vector<uint32_t> picture(uint32_t clip, int32_t frame, int lines) {
  std::vector<uint32_t> out;
  out.reserve(720u * static_cast<size_t>(lines));
  for (int l = 0; l < lines; ++l) {
    for (int x = 0; x < 720; ++x) {
      out.push_back(sim::materialPixel(clip, frame, x, l));
    }
  }
  return out;
}

class Synthetic : public ::testing::Test {
protected:
  void SetUp() override { sim::resetWorld(); }
  void TearDown() override { sim::resetWorld(); }
};

TEST_F(Synthetic, CamerasHaveTheirOwnColourAndNumber) {
  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    const int lines = ntsc ? 480 : 576;
    sim::world().media.loadProject(clips(12, ntsc));
    // The first eight cameras: eight clearly different background hues.
    std::set<uint32_t> hues;
    for (int i = 0; i < 8; ++i) {
      hues.insert(sim::materialBackground(201 + i, i + 1) & kChroma);
    }
    EXPECT_EQ(hues.size(), 8u);
    for (int i = 0; i < 12; ++i) {
      const uint32_t id = 201 + static_cast<uint32_t>(i);
      const uint32_t background = sim::materialBackground(id, i + 1);
      size_t fill = 0, outline = 0;
      int top = lines, bottom = -1, left = 720, right = -1;
      for (int l = sim::kMaterialCodeLines; l < lines; ++l) {
        for (int x = 0; x < 720; ++x) {
          const uint32_t px = sim::materialPixel(id, 3, x, l);
          if (sim::cameraNumberCovers(i + 1, x, l, lines)) {
            ++fill;
            top = std::min(top, l), bottom = std::max(bottom, l);
            left = std::min(left, x), right = std::max(right, x);
            ASSERT_EQ(px, sim::kMaterialWhite) << "camera " << i + 1 << " at " << x << "," << l;
          } else {
            outline += px == sim::kMaterialOutline ? 1 : 0;
          }
        }
      }
      // Big, white on the camera's colour, with a dark edge all round, in the middle of the
      // picture (clear of the code strip and the counter).
      EXPECT_GT(fill, 720u * static_cast<size_t>(lines) / 40) << "camera " << i + 1;
      EXPECT_GT(outline, fill / 20) << "camera " << i + 1;
      EXPECT_NE(background & kChroma, sim::kMaterialWhite & kChroma);
      EXPECT_GT(static_cast<int>(sim::kMaterialWhite & 0xFF) - static_cast<int>(background & 0xFF),
                80);
      EXPECT_GT(bottom - top, lines / 3);
      EXPECT_LT(std::abs((top + bottom) - lines), 4);
      EXPECT_LT(std::abs((left + right) - 720), 80); // a "1" leans on its glyph's left
    }
    // Two cameras show different numbers.
    int differ = 0;
    for (int l = 0; l < lines; l += 4) {
      for (int x = 0; x < 720; x += 4) {
        differ +=
            sim::cameraNumberCovers(1, x, l, lines) != sim::cameraNumberCovers(7, x, l, lines);
      }
    }
    EXPECT_GT(differ, 100);
  }
}

TEST_F(Synthetic, EveryFrameOfAClipLooksDifferent) {
  sim::world().media.loadProject(clips(2));
  // Frames that share the code strip's frame code (modulo 224) still differ in the counter,
  // and next frames differ also away from the counter: the bar moves.
  const int32_t frames[] = {0, 1, 9, 10, 99, 100, 223, 224, 447, 1000, 1001, 1999};
  std::set<std::vector<uint32_t>> seen;
  for (int32_t f : frames) {
    seen.insert(picture(201, f, 576));
  }
  EXPECT_EQ(seen.size(), std::size(frames));
  int moved = 0;
  for (int x = 0; x < 720; ++x) {
    moved += sim::materialPixel(201, 50, x, 100) != sim::materialPixel(201, 51, x, 100);
  }
  EXPECT_GT(moved, 0);
  // The same frame of two cameras never looks the same, nor does any frame of them.
  EXPECT_NE(picture(201, 7, 576), picture(202, 7, 576));
}

TEST_F(Synthetic, ClipsOutsideTheProjectStillDiffer) {
  sim::world().media.loadProject(clips(1));
  // No camera number, a hue of their own, the code strip as for any clip.
  for (int l = 576 / 4; l < 576 * 3 / 4; l += 4) {
    for (int x = 120; x < 600; x += 4) {
      ASSERT_NE(sim::materialPixel(5000, 0, x, l), sim::kMaterialWhite) << x << "," << l;
    }
  }
  EXPECT_NE(sim::materialBackground(5000, 0) & kChroma, sim::materialBackground(5001, 0) & kChroma);
  EXPECT_EQ((sim::materialPixel(5000, 12, 300, 2) >> 8) & 0xFF, sim::materialClipCode(5000));
  EXPECT_EQ((sim::materialPixel(5000, 12, 300, 2) >> 16) & 0xFF, sim::materialFrameCode(12));
}

class QuadView : public kvtest::SessionFixture {};

TEST_F(QuadView, ShowsEachCameraInItsColour) {
  project = clips(4);
  run("click choose\nchoose \"Cam 1\"\nclick camera2\nclick choose\nchoose \"Cam 2\"\n"
      "click camera3\nclick choose\nchoose \"Cam 3\"\nclick camera4\nclick choose\n"
      "choose \"Cam 4\"\nclose\n");
  ASSERT_FALSE(failed()) << failure();
  // The four previews drawn last, one a camera: a point of the background (right of the number,
  // above the counter) shows that camera's hue.
  std::vector<std::vector<int64_t>> tiles;
  for (const sim::DrawCall &d : world().gui.draws()) {
    if (d.op == "cgmxYUVAtoOvl") {
      tiles.push_back(d.args);
    }
  }
  ASSERT_GE(tiles.size(), 4u);
  std::set<uint32_t> hues;
  for (size_t t = tiles.size() - 4; t < tiles.size(); ++t) {
    const std::vector<int64_t> &a = tiles[t]; // bytes per row, x, y, width, height
    const int x = static_cast<int>(a[1] + a[3] * 9 / 10), y = static_cast<int>(a[2] + a[4] / 4);
    hues.insert(world().gui.pixel(x, y) & kChroma);
  }
  std::set<uint32_t> want;
  for (int i = 0; i < 4; ++i) {
    want.insert(sim::materialBackground(201 + i, i + 1) & kChroma);
  }
  EXPECT_EQ(hues, want);
}

// The whole-frame drawing is the same picture as the pixel-by-pixel one, at the frame's own
// size and at sizes that cut it or go beyond it; for clips of the project, unknown clips and
// frames before the start or far on, and with the moving bar across either edge.
TEST_F(Synthetic, AWholeFrameIsItsPixels) {
  struct Size {
    int width, lines;
  };
  for (bool ntsc : {false, true}) {
    sim::world().media.loadProject(clips(5, ntsc));
    const int frameLines = ntsc ? 480 : 576;
    for (const Size size : {Size{720, frameLines}, Size{97, 31}, Size{800, frameLines + 20}}) {
      for (uint32_t id : {201u, 203u, 205u, 5000u}) {
        for (int32_t frame : {-3, 0, 2, 77, 94, 12345}) {
          SCOPED_TRACE(::testing::Message() << (ntsc ? "NTSC " : "PAL ") << size.width << "x"
                                            << size.lines << " clip " << id << " frame " << frame);
          std::vector<uint32_t> whole(static_cast<size_t>(size.width) *
                                      static_cast<size_t>(size.lines));
          sim::drawMaterialFrame(id, frame, size.width, size.lines, whole.data());
          int wrong = 0;
          for (int l = 0; l < size.lines; ++l) {
            for (int x = 0; x < size.width; ++x) {
              wrong += whole[static_cast<size_t>(l * size.width + x)] !=
                               sim::materialPixel(id, frame, x, l)
                           ? 1
                           : 0;
            }
          }
          EXPECT_EQ(wrong, 0);
        }
      }
    }
  }
}

} // namespace

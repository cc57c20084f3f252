// The clip engine's material and fields, host images and the scaler.
#include "host_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cmotion.h"
#include "media/material.h"
#include "oplibcommon.h"
#include "scalelib.h"
#include "vznewscenelist.h"

namespace {

using simtest::HostTest;

uint32_t at(const HostImage *image, int x, int y) {
  uint32_t v;
  std::memcpy(&v, image->data + y * image->bytesPerRow + x * image->bytesPerPixel, 4);
  return v;
}

void put(HostImage *image, int x, int y, uint32_t v) {
  std::memcpy(image->data + y * image->bytesPerRow + x * image->bytesPerPixel, &v, 4);
}

class Material : public HostTest {};

// Footage read ahead: the processors left after the window's share out among the clips; on
// two processors one thread a clip, so that the window's thread comes first.
TEST(ReadAhead, DecodingThreadsComeFromTheProcessorsAndTheClips) {
  const struct {
    int processors, clips, threads;
  } cases[] = {{2, 4, 1},  {1, 4, 1},  {1, 1, 1}, {2, 1, 1},   {4, 1, 3},
               {15, 4, 3}, {16, 4, 3}, {8, 2, 3}, {64, 4, 15}, {8, 0, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(sim::readAheadThreads(c.processors, c.clips), c.threads)
        << c.processors << " processors, " << c.clips << " clips";
  }
  EXPECT_GE(sim::usableProcessors(), 1);
}

TEST_F(Material, PicturesTellClipAndFrameApart) {
  // The code strip at the top names clip and frame everywhere along it, for clips of the
  // project and for clips it does not know.
  load({clip("A", 101, 300), clip("B", 102, 300)});
  for (uint32_t clip : {1u, 2u, 101u, 102u}) {
    for (int32_t frame : {0, 1, 223}) {
      for (uint32_t other : {1u, 2u, 101u, 102u}) {
        for (int32_t otherFrame : {0, 1, 223}) {
          const uint32_t a = sim::materialPixel(clip, frame, 0, 0);
          const uint32_t b =
              sim::materialPixel(other, otherFrame, 719, sim::kMaterialCodeLines - 1);
          EXPECT_EQ((a & 0xFFFF00u) == (b & 0xFFFF00u), clip == other && frame == otherFrame);
        }
      }
    }
  }
  // Below the strip each clip has a colour of its own.
  EXPECT_NE(sim::materialPixel(101, 5, 650, 300) & 0xFFFF00u,
            sim::materialPixel(102, 5, 650, 300) & 0xFFFF00u);
}

TEST_F(Material, FieldsComeFromTheRightClipFrameAndLines) {
  load({clip("A", 11, 100), clip("B", 12, 300, 0, -1, {{40, 49}})});
  VZHANDLE engine = cmOpen(0, 0);
  HostImage *image = opAllocImage(-1, -1, 1, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 720);
  EXPECT_EQ(image->height, 576);

  VZHANDLE b = nslCopyAVRecord(projectRecord("B"), 0);
  int32_t in = 0, out = 0;
  ASSERT_EQ(nslBeginAVRecordTrim(b, &in, &out), 0);
  ASSERT_EQ(nslEndAVRecordTrim(b, 30, 299), 0);
  const int32_t offset = nslGetVideoFrameOffset(b, 0);
  ASSERT_EQ(cmGetField(engine, image, 0, 2 * offset + 1), 0); // the second field of frame 30
  EXPECT_EQ(image->height, 288);
  for (int line : {0, 1, 287}) {
    for (int x : {0, 359, 719}) {
      EXPECT_EQ(at(image, x, line), sim::materialPixel(12, 30, x, 2 * line + 1));
    }
  }
  ASSERT_EQ(cmGetField(engine, image, 0, 2 * (offset + 15)), 0); // material frame 45: a gap
  EXPECT_EQ(at(image, 100, 100), sim::kBlackPixel);
  EXPECT_EQ(cmGetField(engine, image, 0, 2 * (offset + 400)), -1); // beyond B's material

  int16_t x0, y0, x1, y1;
  ASSERT_EQ(cmGetVisibleArea(engine, &x0, &y0, &x1, &y1, 0), 0);
  EXPECT_EQ(std::vector<int16_t>({x0, y0, x1, y1}), std::vector<int16_t>({0, 0, 719, 575}));
  w().engine.setVisibleArea(8, 3, 711, 570);
  ASSERT_EQ(cmGetVisibleArea(engine, &x0, &y0, &x1, &y1, 0), 0);
  EXPECT_EQ(std::vector<int16_t>({x0, y0, x1, y1}), std::vector<int16_t>({8, 3, 711, 570}));

  opFreeImage(image);
  nslDeleteAVRecord(b);
  EXPECT_TRUE(w().recorder.live().empty());
  EXPECT_TRUE(w().recorder.violations().empty());
}

TEST_F(Material, NtscFramesAreSmaller) {
  sim::ProjectSpec p;
  p.ntsc = true;
  w().media.loadProject(p);
  HostImage *image = opAllocImage(-1, -1, 1, 0);
  EXPECT_EQ(image->width, 720);
  EXPECT_EQ(image->height, 480);
  opFreeImage(image);
  EXPECT_EQ(opAllocImage(0, 10, 1, 0), nullptr);
  EXPECT_EQ(opAllocImage(100000, 10, 1, 0), nullptr);
}

TEST_F(Material, ScalerFillsTheDestinationFromThePart) {
  HostImage *src = opAllocImage(8, 4, 1, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      put(src, x, y,
          static_cast<uint32_t>(x * 30) | static_cast<uint32_t>(y * 60) << 8 | 0xFF000000u);
    }
  }
  // The same size: a copy.
  HostImage *same = opAllocImage(8, 4, 1, 0);
  ASSERT_EQ(fastPartScale(src, same, 0, 0, 8, 4), 0);
  EXPECT_EQ(std::memcmp(src->data, same->data, 8 * 4 * 4), 0);
  // Half the size: each pixel is the mean of a 2 × 2 block.
  HostImage *half = opAllocImage(4, 2, 1, 0);
  ASSERT_EQ(fastPartScale(src, half, 0, 0, 8, 4), 0);
  EXPECT_EQ(at(half, 0, 0), (15u | 30u << 8 | 0xFF000000u));
  EXPECT_EQ(at(half, 3, 1), (195u | 150u << 8 | 0xFF000000u));
  // A part of the source: columns 4..7, rows 2..3, onto 4 × 2.
  ASSERT_EQ(fastPartScale(src, half, 4, 2, 4, 2), 0);
  EXPECT_EQ(at(half, 0, 0), (120u | 120u << 8 | 0xFF000000u));
  EXPECT_EQ(at(half, 3, 1), (210u | 180u << 8 | 0xFF000000u));
  // Enlarging keeps the corners and stays within the values around.
  HostImage *big = opAllocImage(31, 17, 1, 0);
  ASSERT_EQ(fastPartScale(src, big, 0, 0, 8, 4), 0);
  EXPECT_EQ(at(big, 0, 0), at(src, 0, 0));
  EXPECT_EQ(at(big, 30, 16), at(src, 7, 3));
  EXPECT_EQ(fastPartScale(src, big, 0, 0, 0, 4), -1);
  EXPECT_EQ(fastPartScale(nullptr, big, 0, 0, 8, 4), -1);
  for (HostImage *i : {src, same, half, big}) {
    opFreeImage(i);
  }
  EXPECT_TRUE(w().recorder.live().empty());
}

// The scaler is the plain bilinear blend of the four pixels around each sample, rounded half
// away from zero, for any sizes and any part, whole or fractional.
TEST_F(Material, ScalerIsThePlainBilinearBlend) {
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    const int sw = 1 + static_cast<int>(random() % 40), sh = 1 + static_cast<int>(random() % 30);
    const int dw = 1 + static_cast<int>(random() % 50), dh = 1 + static_cast<int>(random() % 40);
    HostImage *src = opAllocImage(sw, sh, 1, 0);
    HostImage *dst = opAllocImage(dw, dh, 1, 0);
    for (int i = 0; i < sw * sh * 4; ++i) {
      src->data[i] = static_cast<uint8_t>(random() % 4 == 0 ? 255 * (random() % 2) : random());
    }
    const double x = (random() % 100) / 25.0 - 1, y = (random() % 100) / 25.0 - 1;
    const double pw = sw * (0.25 + (random() % 100) / 80.0),
                 ph = sh * (0.25 + (random() % 100) / 80.0);
    ASSERT_EQ(fastPartScale(src, dst, x, y, pw, ph), 0);
    for (int j = 0; j < dh; ++j) {
      const double sy = std::clamp(y + (j + 0.5) * ph / dh - 0.5, 0.0, sh - 1.0);
      const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, sh - 1);
      for (int i = 0; i < dw; ++i) {
        const double sx = std::clamp(x + (i + 0.5) * pw / dw - 0.5, 0.0, sw - 1.0);
        const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, sw - 1);
        for (int c = 0; c < 4; ++c) {
          auto p = [&](int px, int py) { return src->data[(py * sw + px) * 4 + c]; };
          const double top = p(x0, y0) * (1 - (sx - x0)) + p(x1, y0) * (sx - x0);
          const double bottom = p(x0, y1) * (1 - (sx - x0)) + p(x1, y1) * (sx - x0);
          // A blend that falls on a half may round either way: the 32-bit build computes
          // with the x87's wider registers.
          const double exact = top * (1 - (sy - y0)) + bottom * (sy - y0);
          const long lo = std::clamp(std::lround(exact - 1e-9), 0L, 255L);
          const long hi = std::clamp(std::lround(exact + 1e-9), 0L, 255L);
          const long got = dst->data[(j * dw + i) * 4 + c];
          ASSERT_TRUE(got == lo || got == hi) << got << " for " << exact << ": round " << round
                                              << " pixel " << i << "," << j << " channel " << c;
        }
      }
    }
    opFreeImage(dst);
    opFreeImage(src);
  }
}

// An image whose buffer served a freed image starts black and transparent like any other, and
// the freed one stays unknown to the host.
TEST_F(Material, ImagesAreBlankWhateverTheirBufferHeldBefore) {
  for (const auto &[first, second] :
       std::vector<std::pair<int, int>>{{64, 64}, {64, 32}, {32, 64}, {16, 16}}) {
    HostImage *old = opAllocImage(first, first, 1, 0);
    std::memset(old->data, 0xA7, static_cast<size_t>(first) * first * 4);
    opFreeImage(old);
    HostImage *image = opAllocImage(second, second, 1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, second);
    EXPECT_EQ(image->bytesPerRow, second * 4);
    const std::vector<uint8_t> blank(static_cast<size_t>(second) * second * 4, 0);
    EXPECT_EQ(std::memcmp(image->data, blank.data(), blank.size()), 0)
        << first << " then " << second;
    EXPECT_TRUE(w().media.isImage(image));
    if (image != old) {
      EXPECT_FALSE(w().media.isImage(old));
    }
    opFreeImage(image);
  }
  EXPECT_TRUE(w().recorder.live().empty());
  EXPECT_TRUE(w().recorder.violations().empty());
}

} // namespace

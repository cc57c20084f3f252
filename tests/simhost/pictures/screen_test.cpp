// The screen as rendered: gadgets drawn by kind and state, the operator's drawing calls, the
// overlay inside the windows, the fonts and their fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pictures/font.h"
#include "pictures/screen.h"
#include "pictures_support.h"
#include "vztarngui.h"
#include "world/strings.h"
#include "world/world.h"

namespace {

using pictest::at;
using pictest::pixelsOtherThan;
using pictest::sameRegion;
using sim::GadgetKind;

class ScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    sim::resetWorld();
    win = gui().createWindow(500, 300, 0, 0, u"Pictures");
    panel = gui().createPanel(win->handle, 0, 0, 500, 300, 64);
  }
  void TearDown() override {
    sim::setFontFolder(defaultFolder_);
    sim::resetWorld();
  }
  static sim::Gui &gui() { return sim::world().gui; }

  sim::Gadget &add(GadgetKind kind, int16_t x, int16_t y, int16_t w, int16_t h,
                   const char16_t *text = nullptr, int image = -1, uint32_t flags = 0) {
    const uint32_t id = gui().addGadget(kind, panel, x, y, w, h, text, image, flags, nullptr);
    return const_cast<sim::Gadget &>(*gui().gadget(id));
  }
  // A gadget's rectangle on the screen.
  int sx(const sim::Gadget &g) const { return win->x + g.x; }
  int sy(const sim::Gadget &g) const { return win->y + g.y; }
  bool same(const sim::RgbImage &img, const sim::Gadget &a, const sim::Gadget &b) const {
    for (int j = 0; j < a.h; ++j) {
      for (int i = 0; i < a.w; ++i) {
        if (!(at(img, sx(a) + i, sy(a) + j) == at(img, sx(b) + i, sy(b) + j))) {
          return false;
        }
      }
    }
    return true;
  }
  // The brightest pixel (sum of the channels) of a gadget.
  int brightest(const sim::RgbImage &img, const sim::Gadget &g) const {
    int best = 0;
    for (int j = 0; j < g.h; ++j) {
      for (int i = 0; i < g.w; ++i) {
        const sim::Rgb c = at(img, sx(g) + i, sy(g) + j);
        best = std::max(best, c.r + c.g + c.b);
      }
    }
    return best;
  }
  int reddish(const sim::RgbImage &img, const sim::Gadget &g) const {
    int n = 0;
    for (int j = 0; j < g.h; ++j) {
      for (int i = 0; i < g.w; ++i) {
        const sim::Rgb c = at(img, sx(g) + i, sy(g) + j);
        n += c.r > 180 && c.g < 110 && c.b < 110 ? 1 : 0;
      }
    }
    return n;
  }

  sim::Window *win = nullptr;
  VZHANDLE panel = 0;

private:
  std::string defaultFolder_ = sim::fontFolder();
};

TEST_F(ScreenTest, ButtonsShowLabelSelectionAndMark) {
  auto &plain = add(GadgetKind::TextButton, 10, 10, 120, 24);
  auto &labelled = add(GadgetKind::TextButton, 10, 50, 120, 24, u"Choose clip");
  auto &selected = add(GadgetKind::TextButton, 10, 90, 120, 24, u"Choose clip", -1, 0x20001);
  auto &marked = add(GadgetKind::TextButton, 10, 130, 120, 24, u"Choose clip");
  marked.beeped = true;
  ASSERT_TRUE(selected.selected);

  const sim::RgbImage img = sim::renderScreen();
  ASSERT_EQ(img.width, gui().screenWidth());
  ASSERT_EQ(img.height, gui().screenHeight());
  // The label is drawn in the face; the face of a blank button is the same all along a row.
  EXPECT_FALSE(same(img, plain, labelled));
  EXPECT_EQ(pixelsOtherThan(img, sx(plain) + 4, sy(plain) + 12, 112, 1,
                            at(img, sx(plain) + 4, sy(plain) + 12)),
            0);
  EXPECT_GT(brightest(img, labelled), brightest(img, plain));
  // Pressed looks different from released with the same label; a mark is red.
  EXPECT_FALSE(same(img, labelled, selected));
  EXPECT_NE(at(img, sx(selected) + 6, sy(selected) + 12),
            at(img, sx(labelled) + 6, sy(labelled) + 12));
  EXPECT_EQ(reddish(img, labelled), 0);
  EXPECT_EQ(reddish(img, selected), 0);
  EXPECT_GT(reddish(img, marked), 2 * (120 + 24));
}

TEST_F(ScreenTest, ImageButtonsDrawTheirTransportSymbols) {
  auto &blank = add(GadgetKind::ImageButton, 10, 10, 32, 24, nullptr, 9999);
  auto &stop = add(GadgetKind::ImageButton, 50, 10, 32, 24, nullptr, sim::kImageStop);
  auto &play = add(GadgetKind::ImageButton, 90, 10, 32, 24, nullptr, sim::kImagePlay);
  auto &pause = add(GadgetKind::ImageButton, 130, 10, 32, 24, nullptr, sim::kImagePause);
  auto &empty = add(GadgetKind::ImageButton, 170, 10, 32, 24, nullptr, sim::kImagePause);
  empty.imageId = -2; // an image the host cannot show: a plain face but for its mark
  const sim::RgbImage img = sim::renderScreen();
  const std::vector<const sim::Gadget *> symbols = {&stop, &play, &pause};
  for (size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_FALSE(same(img, *symbols[i], blank)) << i;
    for (size_t j = i + 1; j < symbols.size(); ++j) {
      EXPECT_FALSE(same(img, *symbols[i], *symbols[j])) << i << " " << j;
    }
  }
  // The play triangle points right: more of it on the left half than on the right.
  auto lit = [&](int x0, int x1) {
    int n = 0;
    for (int j = 0; j < 24; ++j) {
      for (int i = x0; i < x1; ++i) {
        const sim::Rgb c = at(img, sx(play) + i, sy(play) + j);
        n += c.r + c.g + c.b > 600 ? 1 : 0;
      }
    }
    return n;
  };
  EXPECT_GT(lit(0, 16), lit(16, 32));
  EXPECT_GT(lit(16, 32), 0);
}

TEST_F(ScreenTest, TimeDisplaysShowFramesAndGreyWhenInactive) {
  auto &a = add(GadgetKind::Time, 10, 10, 100, 24);
  auto &b = add(GadgetKind::Time, 10, 40, 100, 24);
  auto &c = add(GadgetKind::Time, 10, 70, 100, 24);
  auto &off = add(GadgetKind::Time, 10, 100, 100, 24);
  a.timeValue = 2 * 1528;     // 00:01:01:03
  b.timeValue = 2 * 1528 + 1; // the second field of the same frame
  c.timeValue = 2 * 1529;
  off.timeValue = 2 * 1528;
  off.active = false;
  const sim::RgbImage img = sim::renderScreen();
  EXPECT_TRUE(same(img, a, b));
  EXPECT_FALSE(same(img, a, c));
  EXPECT_FALSE(same(img, a, off));
  EXPECT_LT(brightest(img, off) + 100, brightest(img, a));

  // The count is shown at the world's rate: 1528 frames are 00:00:50:28 at 30 frames a second.
  sim::ProjectSpec ntsc;
  ntsc.ntsc = true;
  sim::world().media.loadProject(ntsc);
  const sim::RgbImage atNtsc = sim::renderScreen();
  EXPECT_FALSE(pictest::sameRegion(img, atNtsc, sx(a), sy(a), a.w, a.h));
}

TEST(Timecode, FormatsFramesAtTheRate) {
  struct Case {
    int64_t frames;
    int fps;
    const char *text;
  };
  const Case cases[] = {
      {0, 25, "00:00:00:00"},
      {24, 25, "00:00:00:24"},
      {25, 25, "00:00:01:00"},
      {1528, 25, "00:01:01:03"},
      {90000, 25, "01:00:00:00"},
      {29, 30, "00:00:00:29"},
      {108000, 30, "01:00:00:00"},
      {-5, 25, "00:00:00:00"},
      {int64_t{25} * 3600 * 100 + 1, 25, "100:00:00:01"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sim::timecode(c.frames, c.fps), c.text) << c.frames << " at " << c.fps;
  }
}

TEST_F(ScreenTest, TextGadgetsAndBoxTexts) {
  auto &shown = add(GadgetKind::Text, 10, 10, 200, 24, u"Connect the camera");
  auto &greyed = add(GadgetKind::Text, 10, 40, 200, 24, u"Connect the camera");
  greyed.active = false;
  const sim::RgbImage img = sim::renderScreen();
  EXPECT_GT(brightest(img, shown), brightest(img, greyed) + 100);

  // A box text replaces what its box showed; a cleared box shows nothing.
  const sim::RgbImage empty = sim::renderScreen();
  cgBoxText(panel, u"First text", 20, 200, 200, 30, 521);
  const sim::RgbImage first = sim::renderScreen();
  cgBoxText(panel, u"Second", 20, 200, 200, 30, 521);
  const sim::RgbImage second = sim::renderScreen();
  const int bx = win->x + 20, by = win->y + 200;
  EXPECT_FALSE(sameRegion(empty, first, bx, by, 200, 30));
  EXPECT_FALSE(sameRegion(first, second, bx, by, 200, 30));
  sim::resetWorld();
  win = gui().createWindow(500, 300, 0, 0, u"Pictures");
  panel = gui().createPanel(win->handle, 0, 0, 500, 300, 64);
  add(GadgetKind::Text, 10, 10, 200, 24, u"Connect the camera");
  auto &g = add(GadgetKind::Text, 10, 40, 200, 24, u"Connect the camera");
  g.active = false;
  cgBoxText(panel, u"Second", 20, 200, 200, 30, 521);
  EXPECT_TRUE(sameRegion(sim::renderScreen(), second, bx, by, 200, 30));
  cgFillBackground(panel, 20, 200, 219, 229, 2, 0);
  EXPECT_TRUE(sameRegion(sim::renderScreen(), empty, bx, by, 200, 30));
}

TEST_F(ScreenTest, OverlayShowsInsideWindowsOnly) {
  const uint32_t colour = gui().guiColour(19);
  cgSetColorYUV(colour);
  // Inside the window, and on the bare screen beside it.
  cgRectFill(0, static_cast<int16_t>(win->x + 300), static_cast<int16_t>(win->y + 100),
             static_cast<int16_t>(win->x + 339), static_cast<int16_t>(win->y + 129));
  cgRectFill(0, 0, 0, 9, 9);
  const sim::RgbImage img = sim::renderScreen();
  EXPECT_EQ(pixelsOtherThan(img, win->x + 300, win->y + 100, 40, 30, pictest::rgbOf(colour)), 0);
  EXPECT_NE(at(img, win->x + 299, win->y + 100), pictest::rgbOf(colour));
  EXPECT_NE(at(img, 5, 5), pictest::rgbOf(colour));
  EXPECT_EQ(at(img, 5, 5), at(img, 20, 5)); // the screen's background
}

TEST_F(ScreenTest, SameWorldSameBytesWithEitherFont) {
  add(GadgetKind::TextButton, 10, 10, 120, 24, u"Camera 1", -1, 0x20001);
  add(GadgetKind::TextButton, 10, 50, 120, 24, u"Camera 2 \u00e4\u20ac\U0001F3A5");
  add(GadgetKind::Time, 10, 90, 100, 24).timeValue = 1234;
  add(GadgetKind::ImageButton, 10, 130, 32, 24, nullptr, sim::kImagePlay);
  const sim::RgbImage first = sim::renderScreen();
  EXPECT_EQ(first.rgb, sim::renderScreen().rgb);

  // Without font files the built-in font still draws every label.
  for (const std::string folder : {"", "/no/such/folder"}) {
    sim::setFontFolder(folder);
    EXPECT_TRUE(sim::fontIsBuiltIn(sim::FontFace::Sans));
    const sim::RgbImage builtIn = sim::renderScreen();
    EXPECT_EQ(builtIn.rgb, sim::renderScreen().rgb);
    const auto &gadgets = gui().gadgetsOf(win->handle);
    auto &blank = add(GadgetKind::TextButton, 300, 10, 120, 24);
    const sim::RgbImage withBlank = sim::renderScreen();
    for (int id : {2, 3}) { // the two labelled buttons (after ok and cancel)
      EXPECT_FALSE(same(withBlank, *gadgets[static_cast<size_t>(id)], blank)) << folder;
    }
  }
}

} // namespace

namespace {

// A window's shadow darkens each pixel by its distance from the rectangle (110 of 255 within
// it, less each pixel out, none beyond the spread), pixel for pixel as blending black would, on
// a picture of many colours, for rectangles cut by the canvas's edges and by a clip.
TEST(CanvasShadow, IsBlackBlendedByTheDistance) {
  struct Case {
    int x, y, w, h, spread;
    bool clip;
  };
  for (const Case c : {Case{20, 15, 40, 30, 10, false}, Case{-8, -5, 30, 20, 10, false},
                       Case{70, 50, 40, 30, 6, false}, Case{10, 10, 1, 1, 3, false},
                       Case{5, 5, 60, 40, 0, false}, Case{20, 15, 40, 30, 10, true}}) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " spread "
                                      << c.spread << (c.clip ? " clipped" : ""));
    sim::Canvas picture(90, 70, sim::Rgb{});
    for (int y = 0; y < 70; ++y) {
      for (int x = 0; x < 90; ++x) {
        picture.put(x, y, sim::Rgb{uint8_t(x * 37 + y), uint8_t(y * 11 + 200), uint8_t(x ^ y)});
      }
    }
    sim::Canvas want(picture.image());
    if (c.clip) {
      picture.setClip(25, 10, 30, 50);
      want.setClip(25, 10, 30, 50);
    }
    picture.shadow(c.x, c.y, c.w, c.h, c.spread);
    for (int j = c.y - c.spread; j < c.y + c.h + c.spread; ++j) {
      for (int i = c.x - c.spread; i < c.x + c.w + c.spread; ++i) {
        const int d = std::max({c.x - i, i - (c.x + c.w - 1), c.y - j, j - (c.y + c.h - 1), 0});
        if (d <= c.spread) {
          want.blend(i, j, sim::Rgb{}, 110 * (c.spread - d + 1) / (c.spread + 1));
        }
      }
    }
    EXPECT_EQ(picture.image().rgb, want.image().rgb);
  }
}

// Every YUV colour converts as the video-range formula in doubles rounds it; an exact half
// may go either way (a double sum decides it, and the x87 keeps more bits than a double). The
// form with tables that pictures of playback use gives the very same bytes.
TEST(YuvToRgbTest, EveryColourAsTheFormulaInDoubles) {
  const sim::detail::RedBlue &tables = sim::detail::redBlue();
  int wrong = 0, differs = 0;
  for (int y = 0; y < 256; ++y) {
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        const double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
        const double exact[3] = {c + 1.596 * e, c - 0.392 * d - 0.813 * e, c + 2.017 * d};
        uint8_t rgb[3];
        sim::yuvToRgb(static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v),
                      rgb);
        uint8_t looked[3];
        sim::yuvToRgb(tables, static_cast<uint8_t>(y), static_cast<uint8_t>(u),
                      static_cast<uint8_t>(v), looked);
        differs += std::equal(rgb, rgb + 3, looked) ? 0 : 1;
        for (int k = 0; k < 3; ++k) {
          const long expected = std::clamp(std::lround(exact[k]), 0L, 255L);
          const double half = std::abs(exact[k] - std::trunc(exact[k]));
          const bool tie = std::abs(half - 0.5) < 1e-9;
          wrong += rgb[k] == expected || tie ? 0 : 1;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(differs, 0);
}

} // namespace

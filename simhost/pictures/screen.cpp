/*
 * Composes the screen as YUVA pixels, the framebuffer with the camera views over it once playback
 * is initialised. screenRgb converts that to RGB and drops the fourth byte. Behind the header's
 * inline conversion stand the rounding of exact halves and the red and blue tables, filled on
 * first use.
 */
#include "screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pictures.h"
#include "world/playback_views.h"
#include "world/world.h"

namespace sim {

// Y 141 with neutral chroma gives 1.164 × 125 = 145.5, so the double sum alone decides between 145
// and 146.
uint8_t detail::channelAtHalf(int channel, uint8_t y, uint8_t u, uint8_t v) {
  const double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
  const double sum = channel == 0   ? c + 1.596 * e
                     : channel == 1 ? c - 0.392 * d - 0.813 * e
                                    : c + 2.017 * d;
  return static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
}

void composeScreen(std::vector<uint8_t> &screen, bool inTime) {
  World &w = world();
  const std::vector<uint8_t> &framebuffer = w.gui.framebuffer();
  screen.assign(framebuffer.begin(), framebuffer.end());
  if (w.playback.initialised()) {
    drawPlaybackViews(screen, w.gui.screenWidth(), w.gui.screenHeight(), inTime);
  }
}

const detail::RedBlue &detail::redBlue() {
  static const RedBlue tables = [] {
    RedBlue t{};
    uint8_t rgb[3];
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        // Red does not read U, nor blue V, so the unused one is passed as 128; the other two
        // channels of each result are dropped.
        yuvToRgb(static_cast<uint8_t>(y), 128, static_cast<uint8_t>(x), rgb);
        t.red[y][x] = rgb[0];
        yuvToRgb(static_cast<uint8_t>(y), static_cast<uint8_t>(x), 128, rgb);
        t.blue[y][x] = rgb[2];
      }
    }
    return t;
  }();
  return tables;
}

std::vector<uint8_t> composeScreen() {
  std::vector<uint8_t> screen;
  composeScreen(screen);
  return screen;
}

std::vector<uint8_t> screenRgb() {
  const std::vector<uint8_t> yuva = composeScreen();
  std::vector<uint8_t> rgb(yuva.size() / 4 * 3);
  for (size_t i = 0, o = 0; i + 3 < yuva.size(); i += 4, o += 3) {
    yuvToRgb(yuva[i], yuva[i + 1], yuva[i + 2], &rgb[o]);
  }
  return rgb;
}

bool writeScreenPng(const std::string &path) {
  return writePng(path, renderScreen());
}

} // namespace sim

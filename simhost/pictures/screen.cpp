#include "screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pictures.h"
#include "world/playback_views.h"
#include "world/world.h"

namespace sim {

void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]) {
  const double c = 1.164 * (y - 16);
  const double d = u - 128;
  const double e = v - 128;
  const double r = c + 1.596 * e;
  const double g = c - 0.392 * d - 0.813 * e;
  const double b = c + 2.017 * d;
  rgb[0] = static_cast<uint8_t>(std::clamp(std::lround(r), 0L, 255L));
  rgb[1] = static_cast<uint8_t>(std::clamp(std::lround(g), 0L, 255L));
  rgb[2] = static_cast<uint8_t>(std::clamp(std::lround(b), 0L, 255L));
}

std::vector<uint8_t> composeScreen() {
  World &w = world();
  std::vector<uint8_t> screen = w.gui.framebuffer();
  if (w.playback.initialised()) {
    drawPlaybackViews(screen, w.gui.screenWidth(), w.gui.screenHeight());
  }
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

bool writeScreenPng(const std::string &path) { return writePng(path, renderScreen()); }

} // namespace sim

#include "screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pictures.h"
#include "world/playback_views.h"
#include "world/world.h"

namespace sim {

namespace {

// One channel from its exact value in thousandths: rounded half away from zero, then kept to
// 0..255. Only an exact half is left to the sum in doubles, which decides it as it always has.
template <class Sum> uint8_t channel(int thousandths, Sum sum) {
  long value = 0;
  const int rest = thousandths % 1000;
  if (rest == 500 || rest == -500) {
    value = std::lround(sum());
  } else {
    value = thousandths >= 0 ? (thousandths + 500) / 1000 : -((-thousandths + 500) / 1000);
  }
  return static_cast<uint8_t>(std::clamp(value, 0L, 255L));
}

} // namespace

void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]) {
  // The coefficients have three decimals, so the sums are exact in thousandths: no rounding
  // of doubles for the millions of pixels a picture of playback converts.
  const int c = 1164 * (y - 16), d = u - 128, e = v - 128;
  rgb[0] = channel(c + 1596 * e, [&] { return 1.164 * (y - 16) + 1.596 * e; });
  rgb[1] = channel(c - 392 * d - 813 * e, [&] { return 1.164 * (y - 16) - 0.392 * d - 0.813 * e; });
  rgb[2] = channel(c + 2017 * d, [&] { return 1.164 * (y - 16) + 2.017 * d; });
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

bool writeScreenPng(const std::string &path) {
  return writePng(path, renderScreen());
}

} // namespace sim

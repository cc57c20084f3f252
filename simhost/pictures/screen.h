// The screen as the user sees it: the overlay framebuffer with, while playback shows the quad
// view, the clip engine's current pictures in the camera views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The screen in YUVA (4 bytes a pixel, screen width × height).
std::vector<uint8_t> composeScreen();
// The same into `screen`, whose memory serves again (a window composes it at every frame);
// in time, the camera views as a window playing in real time shows them (drawPlaybackViews).
void composeScreen(std::vector<uint8_t> &screen, bool inTime = false);
// The same as RGB (3 bytes a pixel).
std::vector<uint8_t> screenRgb();
namespace detail {

// A channel whose exact value is a half: the sum in doubles decides it, in one place for every
// caller (the x87 may keep more bits than a double, differently where it is inlined).
uint8_t channelAtHalf(int channel, uint8_t y, uint8_t u, uint8_t v);

// One channel from its exact value in thousandths, rounded half away from zero and kept to
// 0..255; below zero and from 255.5 up every rounding lands on the same end of the range.
inline uint8_t channel(int thousandths, int which, uint8_t y, uint8_t u, uint8_t v) {
  if (thousandths < 0) {
    return 0;
  }
  if (thousandths >= 255500) {
    return 255;
  }
  const int whole = thousandths / 1000, rest = thousandths - whole * 1000;
  if (rest == 500) {
    return channelAtHalf(which, y, u, v);
  }
  return static_cast<uint8_t>(whole + (rest > 500 ? 1 : 0));
}

// Red depends on Y and V only, blue on Y and U only: each has a table of the formula's results.
struct RedBlue {
  uint8_t red[256][256];  // [y][v]
  uint8_t blue[256][256]; // [y][u]
};
const RedBlue &redBlue();

} // namespace detail

// Video-range YUV to RGB. The coefficients have three decimals, so the sums are exact in
// thousandths: no rounding of doubles for the millions of pixels a picture of playback
// converts. Inline: the screen's pictures convert every pixel of the camera views.
inline void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]) {
  const int c = 1164 * (y - 16), d = u - 128, e = v - 128;
  rgb[0] = detail::channel(c + 1596 * e, 0, y, u, v);
  rgb[1] = detail::channel(c - 392 * d - 813 * e, 1, y, u, v);
  rgb[2] = detail::channel(c + 2017 * d, 2, y, u, v);
}

// The same, for the many pixels of a picture: red and blue looked up in `tables`.
inline void yuvToRgb(const detail::RedBlue &tables, uint8_t y, uint8_t u, uint8_t v,
                     uint8_t rgb[3]) {
  rgb[0] = tables.red[y][v];
  rgb[1] = detail::channel(1164 * (y - 16) - 392 * (u - 128) - 813 * (v - 128), 1, y, u, v);
  rgb[2] = tables.blue[y][u];
}

} // namespace sim

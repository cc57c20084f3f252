// The screen as the user sees it: the overlay framebuffer with, while playback shows the quad
// view, the clip engine's current pictures in the camera views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The screen in YUVA (4 bytes a pixel, screen width × height).
std::vector<uint8_t> composeScreen();
// The same as RGB (3 bytes a pixel).
std::vector<uint8_t> screenRgb();
// Video-range YUV to RGB.
void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]);

} // namespace sim

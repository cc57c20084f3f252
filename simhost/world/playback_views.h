// The clip engine's pictures of the playing (or paused) clips in the camera views.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// Draws them into a YUVA screen of width × height (4 bytes a pixel).
void drawPlaybackViews(std::vector<uint8_t> &screen, int width, int height);

} // namespace sim

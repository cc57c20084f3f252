// The clip engine's pictures of the playing (or paused) clips in the camera views.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// Draws them into a YUVA screen of width × height (4 bytes a pixel). In time (a window that
// plays in real time): a footage frame not decoded yet shows as the newest decoded before it,
// rather than being decoded on the drawing thread while playback runs on.
void drawPlaybackViews(std::vector<uint8_t> &screen, int width, int height, bool inTime = false);
// Whether every picture they show now is decoded already (footage read ahead): a window that
// draws them at every frame waits for the read-ahead instead of decoding on its own thread.
bool playbackViewsReady();

} // namespace sim

// simhost/pictures: pictures a person would rather look at than read: the screen as it shows
// the host's windows (panels, buttons, time displays, texts, the quad view), the timeline of a
// result scene, the fonts (stb's rasteriser with a DejaVu face) and PNG output (stb's writer).
// It reads the world and media and changes neither; sessions, the live window and the host
// program draw with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb; // 3 bytes a pixel, rows top down
};

// The whole screen as a person sees it.
RgbImage renderScreen();
// Writes an image as PNG; false = it could not be written.
bool writePng(const std::string &path, const RgbImage &image);
// The active scene of the storyboard as a bar coloured by camera, with its cuts, handles and
// a thumbnail of each segment's first frame; false = no active scene or not written.
bool writeTimelinePng(const std::string &path);

} // namespace sim

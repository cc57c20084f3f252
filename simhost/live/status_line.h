// The strip below the host's screen in the live window: where playback stands (timecode and
// frame), the current camera and its clip, frames dropped, and the pointer's feedback.
#pragma once

#include <cstdint>
#include <string>

#include "pictures/render.h"

namespace live {

constexpr int kStatusHeight = 30;

struct Status {
  int32_t position = -1; // frame of the common timeline, -1 = before playback
  bool ntsc = false;
  bool playing = false;
  int camera = -1;      // 0..3, -1 = none
  std::string clip;     // the current camera's clip
  int64_t dropped = 0;  // frames that were due and never shown
  bool busy = false;    // the host's busy pointer
  bool beeping = false; // the host has just beeped
  std::string note;     // a hint for the person ("choose a clip", ...)
};

// The line's text.
std::string statusText(const Status &status);
// Draws the strip across the canvas with its top at y.
void drawStatusLine(sim::Canvas &canvas, int y, const Status &status);

} // namespace live

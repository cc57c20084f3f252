// Helpers of the picture tests: PNG files read back, pixels compared, and editor sessions with
// a probe that looks at the screen while the window is open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "pictures/pictures.h"
#include "pictures/render.h"
#include "session/session.h"

namespace pictest {

// A PNG read back as RGB; an empty image when it cannot be read.
sim::RgbImage readPng(const std::string &path);

inline sim::Rgb at(const sim::RgbImage &image, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * image.width + x) * 3;
  return {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
}

// The RGB of a packed YUVA pixel, as the screen converts it.
sim::Rgb rgbOf(uint32_t yuva);

// How many pixels of a rectangle are not `c`.
int pixelsOtherThan(const sim::RgbImage &image, int x, int y, int w, int h, sim::Rgb c);
// Whether two rectangles of two images (same size) hold the same pixels.
bool sameRegion(const sim::RgbImage &a, const sim::RgbImage &b, int x, int y, int w, int h);

// The editor's entry, with `probe` called whenever the scripted user is about to act, with
// the index of the next action (the window is open then).
sim::EntryCall probedEditorEntry(std::function<void(size_t nextAction)> probe);

} // namespace pictest

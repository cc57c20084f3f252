// The host's scaler: the plain bilinear blend of the four source pixels around each sample.
// Each source line is blended across once, into the columns of the destination, and every
// destination line then blends two such lines: the arithmetic of each pixel is the same as
// blending its four pixels one by one, with far fewer steps when lines are shared.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "media.h"

namespace sim {

namespace {

// Rounds half away from zero, as lround does, for a value of 0 to 255 (a blend of bytes), without
// its library call. Adding 0.5 is exact from 0.5 on; below it the result is 0.
uint8_t roundToByte(double v) {
  if (v < 0.5) {
    return 0;
  }
  return static_cast<uint8_t>(std::min(static_cast<int>(v + 0.5), 255));
}

struct Column {
  int x0, x1;    // byte offsets of the two source pixels in a line
  double w0, w1; // their weights: 1 - f and f
};

// One source line blended across into the destination's columns (four channels each), kept
// while the destination's lines use it.
struct BlendedLine {
  int line = -1;
  std::vector<double> values;
};

struct Scratch {
  std::vector<Column> columns;
  BlendedLine lines[2];
};

void blendAcross(const uint8_t *row, const std::vector<Column> &columns, double *out) {
  for (const Column &col : columns) {
    for (int c = 0; c < 4; ++c) {
      out[c] = row[col.x0 + c] * col.w0 + row[col.x1 + c] * col.w1;
    }
    out += 4;
  }
}

// The blended source line `line`, made in the slot that does not hold `keep`.
const double *blended(Scratch &s, const HostImage &source, int line, int keep) {
  for (BlendedLine &b : s.lines) {
    if (b.line == line) {
      return b.values.data();
    }
  }
  BlendedLine &b = s.lines[0].line == keep ? s.lines[1] : s.lines[0];
  b.values.resize(s.columns.size() * 4);
  blendAcross(source.data + static_cast<ptrdiff_t>(line) * source.bytesPerRow, s.columns,
              b.values.data());
  b.line = line;
  return b.values.data();
}

bool readable(const HostImage &source, const HostImage &destination, double x, double y, double w,
              double h) {
  return source.data != nullptr && destination.data != nullptr && source.width > 0 &&
         source.height > 0 && destination.width > 0 && destination.height > 0 &&
         source.bytesPerPixel == 4 && destination.bytesPerPixel == 4 &&
         source.bytesPerRow >= source.width * 4 &&
         destination.bytesPerRow >= destination.width * 4 && w > 0 && h > 0 && std::isfinite(x) &&
         std::isfinite(y) && std::isfinite(w) && std::isfinite(h);
}

} // namespace

bool scalePart(const HostImage &source, HostImage &destination, double x, double y, double w,
               double h) {
  if (!readable(source, destination, x, y, w, h)) {
    return false;
  }
  const int sw = source.width, sh = source.height;
  const int dw = destination.width, dh = destination.height;
  // Kept by each thread, so that scaling allocates nothing once it has run.
  thread_local Scratch s;
  s.columns.resize(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    double sx = x + (i + 0.5) * w / dw - 0.5;
    sx = std::clamp(sx, 0.0, static_cast<double>(sw - 1));
    const int x0 = static_cast<int>(sx);
    const double fx = sx - x0;
    s.columns[static_cast<size_t>(i)] = {x0 * 4, std::min(x0 + 1, sw - 1) * 4, 1 - fx, fx};
  }
  s.lines[0].line = s.lines[1].line = -1;
  const size_t values = static_cast<size_t>(dw) * 4;
  for (int j = 0; j < dh; ++j) {
    double sy = y + (j + 0.5) * h / dh - 0.5;
    sy = std::clamp(sy, 0.0, static_cast<double>(sh - 1));
    const int y0 = static_cast<int>(sy);
    const int y1 = std::min(y0 + 1, sh - 1);
    const double fy = sy - y0;
    const double *top = blended(s, source, y0, y1);
    const double *bottom = blended(s, source, y1, y0);
    uint8_t *out = destination.data + static_cast<ptrdiff_t>(j) * destination.bytesPerRow;
    for (size_t k = 0; k < values; ++k) {
      out[k] = roundToByte(top[k] * (1 - fy) + bottom[k] * fy);
    }
  }
  return true;
}

} // namespace sim

// The canvas the pictures are drawn on: clipped rectangles, blends, anti-aliased shapes.
#include "render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace sim {

// t runs from 0 (all a) to 255 (all b) and is clamped to that. Adding 127 rounds to the nearest
// value: 100 and 200 at t 128 give 38427 / 255 = 150.
Rgb mix(Rgb a, Rgb b, int t) {
  t = std::clamp(t, 0, 255);
  auto m = [t](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>((x * (255 - t) + y * t + 127) / 255);
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Pixels are found from width and height alone, so the image must bring width × height × 3 bytes.
Canvas::Canvas(RgbImage image) : image_(std::move(image)) {
  resetClip();
}

Canvas::Canvas(int width, int height, Rgb background) {
  image_.width = std::max(width, 1);
  image_.height = std::max(height, 1);
  image_.rgb.resize(static_cast<size_t>(image_.width) * static_cast<size_t>(image_.height) * 3);
  for (size_t i = 0; i < image_.rgb.size(); i += 3) {
    image_.rgb[i] = background.r;
    image_.rgb[i + 1] = background.g;
    image_.rgb[i + 2] = background.b;
  }
  resetClip();
}

// Replaces the clip instead of narrowing it. The bounds are half-open and stay inside the image,
// which put and fill rely on for their indexes. x -5 with w 20 gives columns 0 to 14; a negative
// size gives an empty clip.
void Canvas::setClip(int x, int y, int w, int h) {
  cx0_ = std::clamp(x, 0, image_.width);
  cy0_ = std::clamp(y, 0, image_.height);
  cx1_ = std::clamp(x + std::max(w, 0), cx0_, image_.width);
  cy1_ = std::clamp(y + std::max(h, 0), cy0_, image_.height);
}

void Canvas::resetClip() {
  cx0_ = cy0_ = 0;
  cx1_ = image_.width;
  cy1_ = image_.height;
}

// Bounded by the image, not by the clip; outside it a default Rgb comes back.
Rgb Canvas::get(int x, int y) const {
  if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) {
    return {};
  }
  const size_t i = (static_cast<size_t>(y) * image_.width + x) * 3;
  return {image_.rgb[i], image_.rgb[i + 1], image_.rgb[i + 2]};
}

void Canvas::put(int x, int y, Rgb c) {
  if (x < cx0_ || y < cy0_ || x >= cx1_ || y >= cy1_) {
    return;
  }
  const size_t i = (static_cast<size_t>(y) * image_.width + x) * 3;
  image_.rgb[i] = c.r;
  image_.rgb[i + 1] = c.g;
  image_.rgb[i + 2] = c.b;
}

// Coverage is the share of the pixel the shape takes, 0 to 255. From 255 on the colour replaces
// what was there.
void Canvas::blend(int x, int y, Rgb c, int coverage) {
  if (coverage <= 0 || x < cx0_ || y < cy0_ || x >= cx1_ || y >= cy1_) {
    return;
  }
  put(x, y, coverage >= 255 ? c : mix(get(x, y), c, coverage));
}

void Canvas::fill(int x, int y, int w, int h, Rgb c) {
  const int x0 = std::max(x, cx0_), y0 = std::max(y, cy0_);
  const int x1 = std::min(x + w, cx1_), y1 = std::min(y + h, cy1_);
  for (int j = y0; j < y1; ++j) {
    uint8_t *p = &image_.rgb[(static_cast<size_t>(j) * image_.width + x0) * 3];
    for (int i = x0; i < x1; ++i, p += 3) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

void Canvas::gradient(int x, int y, int w, int h, Rgb top, Rgb bottom) {
  for (int j = 0; j < h; ++j) {
    // Dividing by h - 1 makes the last row exactly the bottom colour: five rows get t 0, 63, 127,
    // 191 and 255. A single row takes the top colour and avoids a division by zero.
    fill(x, y + j, w, 1, mix(top, bottom, h > 1 ? j * 255 / (h - 1) : 0));
  }
}

void Canvas::frame(int x, int y, int w, int h, Rgb c, int thickness) {
  // Capped at half the size, rounded up, so a thick frame becomes a full rectangle without
  // spilling out. At 5 × 5 the cap is 3: top and bottom overlap by a row, and the sides get a
  // negative height, which fill draws as nothing.
  thickness = std::min({thickness, (w + 1) / 2, (h + 1) / 2});
  if (thickness <= 0) {
    return;
  }
  fill(x, y, w, thickness, c);
  fill(x, y + h - thickness, w, thickness, c);
  fill(x, y + thickness, thickness, h - 2 * thickness, c);
  fill(x + w - thickness, y + thickness, thickness, h - 2 * thickness, c);
}

// Each pixel is tested at 16 points in a 4 × 4 grid, and the share inside becomes its coverage: 8
// points give 127, all 16 give 255. Inside is decided by the even-odd rule, so an area the outline
// covers twice is left out.
void Canvas::polygon(const std::vector<std::pair<double, double>> &points, Rgb c) {
  if (points.size() < 3) {
    return;
  }
  double minX = points[0].first, maxX = minX, minY = points[0].second, maxY = minY;
  for (const auto &[px, py] : points) {
    minX = std::min(minX, px);
    maxX = std::max(maxX, px);
    minY = std::min(minY, py);
    maxY = std::max(maxY, py);
  }
  const int x0 = std::max(static_cast<int>(std::floor(minX)), cx0_);
  const int x1 = std::min(static_cast<int>(std::ceil(maxX)), cx1_);
  const int y0 = std::max(static_cast<int>(std::floor(minY)), cy0_);
  const int y1 = std::min(static_cast<int>(std::ceil(maxY)), cy1_);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4.0, py = y + (sy + 0.5) / 4.0;
          bool in = false;
          for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            const auto &[xi, yi] = points[i];
            const auto &[xj, yj] = points[j];
            // Counts the edges to the right of the point. An edge counts only if its ends lie on
            // different sides of py, so horizontal edges drop out before the division by yj - yi,
            // and a corner shared by two edges is not counted twice.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) {
              in = !in;
            }
          }
          inside += in ? 1 : 0;
        }
      }
      blend(x, y, c, inside * 255 / 16);
    }
  }
}

void Canvas::line(double x0, double y0, double x1, double y1, double width, Rgb c) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length <= 0) {
    return;
  }
  // Half the width, at right angles to the line. The ends are cut flat at the two points, and a
  // line without length draws nothing.
  const double nx = -dy / length * width / 2, ny = dx / length * width / 2;
  polygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, c);
}

void Canvas::fillArea(double x0, double y0, double x1, double y1, Rgb c) {
  if (x1 <= x0 || y1 <= y0) {
    return;
  }
  const int ix0 = static_cast<int>(std::floor(x0)), ix1 = static_cast<int>(std::ceil(x1));
  const int iy0 = static_cast<int>(std::floor(y0)), iy1 = static_cast<int>(std::ceil(y1));
  for (int y = iy0; y < iy1; ++y) {
    // The height of the pixel row that lies inside the area; times the width cx below it gives the
    // coverage. An area starting at x 1.25 covers 0.75 of column 1, which is 191 of 255 on a full
    // row.
    const double cy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
    for (int x = ix0; x < ix1; ++x) {
      const double cx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
      blend(x, y, c, static_cast<int>(std::lround(cx * cy * 255.0)));
    }
  }
}

// Darkens the rectangle itself as well as its surroundings, so it has to be drawn before whatever
// casts it.
void Canvas::shadow(int x, int y, int w, int h, int spread) {
  if (spread < 0) {
    return;
  }
  // Black blended over the pixel by the share of its distance d from the rectangle: what that
  // makes of each byte, worked out once a distance rather than once a pixel.
  std::vector<std::array<uint8_t, 256>> darker(static_cast<size_t>(spread) + 1);
  for (int d = 0; d <= spread; ++d) {
    // Strongest at distance 0 and fading evenly outwards: a spread of 4 gives 110, 88, 66, 44 and
    // 22. The red channel alone is enough for the table, as mix treats the three alike.
    const int t = 110 * (spread - d + 1) / (spread + 1);
    for (int v = 0; v < 256; ++v) {
      darker[static_cast<size_t>(d)][static_cast<size_t>(v)] =
          t <= 0 ? static_cast<uint8_t>(v) : mix(Rgb{static_cast<uint8_t>(v), 0, 0}, Rgb{}, t).r;
    }
  }
  const int i0 = std::max(x - spread, cx0_), i1 = std::min(x + w + spread, cx1_);
  const int j0 = std::max(y - spread, cy0_), j1 = std::min(y + h + spread, cy1_);
  for (int j = j0; j < j1; ++j) {
    const int dy = std::max({y - j, j - (y + h - 1), 0});
    if (dy > spread) {
      continue;
    }
    uint8_t *p = &image_.rgb[(static_cast<size_t>(j) * image_.width + i0) * 3];
    for (int i = i0; i < i1; ++i, p += 3) {
      // The larger of the two distances counts, not the diagonal, so the shadow keeps square
      // corners. Inside the rectangle it is 0.
      const int d = std::max({x - i, i - (x + w - 1), dy});
      if (d > spread) {
        continue;
      }
      const std::array<uint8_t, 256> &table = darker[static_cast<size_t>(d)];
      p[0] = table[p[0]];
      p[1] = table[p[1]];
      p[2] = table[p[2]];
    }
  }
}

} // namespace sim

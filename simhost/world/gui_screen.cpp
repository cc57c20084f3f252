// The GUI's screen: the framebuffer that the overlay draws into and the pictures read back,
// and the colours of the host's palette.
#include "gui.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

uint32_t pack(uint8_t y, uint8_t u, uint8_t v, uint8_t a) {
  return uint32_t{y} | uint32_t{u} << 8 | uint32_t{v} << 16 | uint32_t{a} << 24;
}

} // namespace

uint32_t Gui::guiColour(int32_t number) const {
  // A fixed palette: the numbers the host's own look uses, the rest spread over the range.
  switch (number) {
  case 2:
    return pack(40, 128, 128, 255); // panel background
  case 11:
    return pack(180, 128, 128, 255); // frames
  case 19:
    return pack(48, 136, 120, 255); // empty camera view
  default:
    break;
  }
  const uint32_t n = static_cast<uint32_t>(number);
  return pack(static_cast<uint8_t>(16 + (n * 37u) % 220u),
              static_cast<uint8_t>(96 + (n * 13u) % 64u),
              static_cast<uint8_t>(96 + (n * 29u) % 64u), 255);
}

void Gui::ensureFramebuffer() const {
  if (!framebuffer_.empty()) {
    return;
  }
  // Black everywhere, filled by doubling copies.
  const size_t bytes = static_cast<size_t>(screenW_) * static_cast<size_t>(screenH_) * 4;
  const uint8_t black[4] = {16, 128, 128, 255};
  framebuffer_.resize(bytes);
  uint8_t *fb = framebuffer_.data();
  std::memcpy(fb, black, 4);
  for (size_t done = 4; done < bytes; done *= 2) {
    std::memcpy(fb + done, fb, std::min(done, bytes - done));
  }
}

void Gui::fillRect(int x0, int y0, int x1, int y1) {
  ensureFramebuffer();
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, screenW_ - 1);
  y1 = std::min(y1, screenH_ - 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      uint8_t *p = &framebuffer_[(static_cast<size_t>(y) * screenW_ + x) * 4];
      std::memcpy(p, &colour_, 4);
    }
  }
}

void Gui::blitYuva(const uint8_t *pixels, int bytesPerRow, int x, int y, int w, int h) {
  ensureFramebuffer();
  // The columns of the rectangle that lie on the screen, one copy a row.
  const int first = std::max(0, -x);
  const int last = std::min(w, screenW_ - x); // one past
  if (first >= last) {
    return;
  }
  const size_t bytes = static_cast<size_t>(last - first) * 4;
  for (int row = std::max(0, -y); row < h && y + row < screenH_; ++row) {
    std::memcpy(&framebuffer_[(static_cast<size_t>(y + row) * screenW_ + x + first) * 4],
                pixels + static_cast<ptrdiff_t>(row) * bytesPerRow + first * 4, bytes);
  }
}

uint32_t Gui::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= screenW_ || y >= screenH_) {
    return 0;
  }
  ensureFramebuffer();
  uint32_t v;
  std::memcpy(&v, &framebuffer_[(static_cast<size_t>(y) * screenW_ + x) * 4], 4);
  return v;
}

} // namespace sim

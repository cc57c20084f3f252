// The screen drawn again and again, as a window on the desktop shows it: the same picture as
// renderScreen, but the windows are painted anew only when something in them other than the
// time displays of the top window has changed; each picture adds those and the overlay, its
// camera views in time (a frame the read-ahead has not decoded yet shows the one before).
#pragma once

#include <cstdint>
#include <vector>

#include "pictures.h"

namespace sim {

class ScreenLayers {
public:
  // The picture stays valid until the next call, which draws the next one into its memory.
  const RgbImage &render();
  // How often the windows were painted anew.
  int repaints() const { return repaints_; }

private:
  uint64_t key_ = 0;        // of the painted windows
  uint64_t overlayKey_ = 0; // of the overlay's mask
  bool valid_ = false;
  uint32_t top_ = 0; // the window whose time displays each picture paints
  RgbImage windows_;
  std::vector<uint8_t> mask_;
  RgbImage picture_;
  std::vector<uint8_t> overlay_;
  int repaints_ = 0;
};

} // namespace sim

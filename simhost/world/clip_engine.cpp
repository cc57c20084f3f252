/*
 * Finds the clip and material frame behind an engine frame or field number and has the media draw
 * it. Engine handles and the visible area are plain state kept here, while pictures and playback
 * position are asked of media and playback.
 */
#include "clip_engine.h"

#include <algorithm>

#include "media.h"
#include "playback.h"

namespace sim {

VZHANDLE ClipEngine::open() {
  // Handles are never removed, so the count keeps each one distinct: the third open gives
  // 0xCE000003.
  const VZHANDLE h = 0xCE000001u + static_cast<VZHANDLE>(engines_.size());
  engines_.push_back(h);
  return h;
}

bool ClipEngine::isEngine(VZHANDLE engine) const {
  return std::find(engines_.begin(), engines_.end(), engine) != engines_.end();
}

void ClipEngine::setVisibleArea(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  visX0_ = x0;
  visY0_ = y0;
  visX1_ = x1;
  visY1_ = y1;
}

void ClipEngine::visibleArea(int16_t &x0, int16_t &y0, int16_t &x1, int16_t &y1) const {
  if (visX1_ < 0 && visY1_ < 0) {
    x0 = 0;
    y0 = 0;
    x1 = static_cast<int16_t>(media_.frameWidth() - 1);
    y1 = static_cast<int16_t>(media_.frameHeight() - 1);
    return;
  }
  x0 = visX0_;
  y0 = visY0_;
  x1 = visX1_;
  y1 = visY1_;
}

bool ClipEngine::engineFrame(int32_t engineFrameNumber, int &clip, int32_t &materialFrame) const {
  const std::vector<Clip> &clips = media_.clips();
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip &c = clips[i];
    // Half-open range: a clip with base 100 and 50 frames holds 100 to 149, and 120 gives material
    // frame 20.
    if (engineFrameNumber >= c.engineBase && engineFrameNumber < c.engineBase + c.desc.frames) {
      clip = static_cast<int>(i);
      materialFrame = engineFrameNumber - c.engineBase;
      return true;
    }
  }
  return false;
}

bool ClipEngine::getField(HostImage *image, int32_t field) {
  int clip = -1;
  int32_t materialFrame = 0;
  // Negative fields are refused before halving, because -1 / 2 is 0 in C++ and would pick frame 0.
  if (!media_.isImage(image) || field < 0 || !engineFrame(field / 2, clip, materialFrame)) {
    return false;
  }
  return media_.drawField(image, clip, materialFrame, field & 1);
}

bool ClipEngine::isScene(int camera) const {
  return playback_.cameraHasPicture(camera);
}

} // namespace sim

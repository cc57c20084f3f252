// The clip engine (the host's cmotion library): the engines the operator opens, the visible
// area of the picture, the multicam layouts it is given, the fields of the project's material
// by engine frame number, and whether a camera's clip has a picture where playback stands.
// It owns no pictures: the material and the images are the media's, the channels playback's.
#pragma once

#include <cstdint>
#include <vector>

#include "cmotion.h"
#include "hosttypes.h"
#include "oplibcommon.h"

namespace sim {

class Media;
class Playback;

class ClipEngine {
public:
  ClipEngine(Media &media, const Playback &playback) : media_(media), playback_(playback) {}

  VZHANDLE open();
  bool isEngine(VZHANDLE engine) const;

  // The visible area of the picture; until one is set, the whole frame.
  void setVisibleArea(int16_t x0, int16_t y0, int16_t x1, int16_t y1);
  void visibleArea(int16_t &x0, int16_t &y0, int16_t &x1, int16_t &y1) const;

  // Material frame of a clip at a clip engine frame number; false = in no clip.
  bool engineFrame(int32_t engineFrameNumber, int &clip, int32_t &materialFrame) const;
  // Fills an image with a field of the engine's material (field = 2 × frame + parity);
  // false = the field lies in no clip or the image is unknown.
  bool getField(HostImage *image, int32_t field);
  // Whether a camera's clip has a picture at playback's position (cmIsScene).
  bool isScene(int camera) const;

  const std::vector<MultiCamLayout> &multiCamLayouts() const { return layouts_; }
  void noteMultiCam(const MultiCamLayout &layout) { layouts_.push_back(layout); }

private:
  Media &media_;
  const Playback &playback_;
  std::vector<VZHANDLE> engines_;
  int16_t visX0_ = 0, visY0_ = 0, visX1_ = -1, visY1_ = -1; // -1: the whole frame
  std::vector<MultiCamLayout> layouts_;
};

} // namespace sim

// oplibcommon: host images.
#include "oplibcommon.h"

#include "world/world.h"

extern "C" {

// The image is acquired under its address, and opFreeImage releases it under the same address. A
// null answer acquires nothing.
HostImage *opAllocImage(int32_t width, int32_t height, int32_t kind, int32_t mode) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"opAllocImage">(), {width, height, kind, mode})) {
    return nullptr;
  }
  HostImage *image = w.media.allocImage(width, height);
  if (image != nullptr) {
    w.recorder.acquire("image", reinterpret_cast<uintptr_t>(image));
  }
  return image;
}

void opFreeImage(HostImage *image) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"opFreeImage">(), {image != nullptr ? 1 : 0});
  if (image == nullptr) {
    return;
  }
  // freeImage() decides whether the pointer is a known image, so release() runs only after it
  // succeeds; from then on the address is just a key.
  if (!w.media.freeImage(image)) {
    w.recorder.violation("opFreeImage of an image the host did not give");
    return;
  }
  w.recorder.release("image", reinterpret_cast<uintptr_t>(image));
}

} // extern "C"

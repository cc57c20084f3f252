// scalelib: scaling a part of one image onto another.
#include "scalelib.h"

#include "world/world.h"

// The recorder gets the rectangle cut to whole numbers, so an x of 10.75 is recorded as 10, while
// scalePart works with the full doubles. A null image or a refused scaling gives -1.
extern "C" int32_t fastPartScale(const HostImage *source, HostImage *destination, double x,
                                 double y, double w, double h) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"fastPartScale">(),
                           {static_cast<int64_t>(x), static_cast<int64_t>(y),
                            static_cast<int64_t>(w), static_cast<int64_t>(h)})) {
    return -1;
  }
  if (source == nullptr || destination == nullptr) {
    return -1;
  }
  return sim::scalePart(*source, *destination, x, y, w, h) ? 0 : -1;
}

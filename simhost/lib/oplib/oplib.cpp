// oplib: the operator's answers to the host.
#include "oplib.h"

#include "world/world.h"

extern "C" int32_t opSetLength(int32_t length, int32_t mode) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"opSetLength">(), {length, mode});
  w.host.lastLength = length;
  w.host.lastLengthMode = mode;
  return 0;
}

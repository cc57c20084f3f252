// vztask: the task library.
#include "vztask.h"

#include "world/world.h"

// Records the delay, then passes the ticks to the world's clock.
extern "C" int32_t taskDelay(int32_t ticks) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"taskDelay">(), {ticks});
  w.clock.delayTicks(ticks);
  return 0;
}

// vztarn2: the host's version.
#include "vztarn2.h"

#include "world/world.h"

// The argument is only recorded; every value gets the same version.
extern "C" int32_t mainVersion(int32_t which) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"mainVersion">(), {which});
  return w.host.mainVersion;
}

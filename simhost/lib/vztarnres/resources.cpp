// vztarnres: the operator's string set and the host's GUI images.
#include "vztarnres.h"

#include <string>

#include "world/world.h"

// Serves string sets and images out of the world's string store and keeps the recorder's account
// of the sets. A set is acquired when its load gives a nonzero handle and released when it is
// freed, while lookups are recorded and checked without changing that account. A null name or a
// failed load gives 0.
extern "C" VZHANDLE resLoadStrings(const char *name) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"resLoadStrings">()) || name == nullptr) {
    return 0;
  }
  VZHANDLE set = w.strings.load(name);
  if (set != 0) {
    w.recorder.acquire("strings", set);
  }
  return set;
}

extern "C" const XCHAR *resGetString(VZHANDLE strings, int32_t id) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"resGetString">(), {strings, id});
  // A violation does not stop the call: the lookup below still runs and its result is returned.
  // The id is checked only for a loaded set.
  if (!w.strings.loaded(strings)) {
    w.recorder.violation("resGetString with a string set that is not loaded: " +
                         std::to_string(strings));
  } else if (!w.strings.has(id)) {
    w.recorder.violation("resGetString of an id the set lacks: " + std::to_string(id));
  }
  return w.strings.get(strings, id);
}

extern "C" void resFreeStrings(VZHANDLE strings) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"resFreeStrings">(), {strings});
  if (w.strings.free(strings)) {
    w.recorder.release("strings", strings);
  } else {
    w.recorder.violation("resFreeStrings of a set that is not loaded: " + std::to_string(strings));
  }
}

extern "C" VZHANDLE resGetImage(VZHANDLE imageSet, int32_t id) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"resGetImage">(), {imageSet, id});
  VZHANDLE image = w.strings.image(imageSet, id);
  if (image == 0) {
    w.recorder.violation("resGetImage of an unknown image: " + std::to_string(id));
  }
  return image;
}

// parser: the host's command parser.
#include "parser.h"

#include "world/world.h"

// Either pointer may be null: that value is then left out, and the answer is still 0.
extern "C" int32_t parserGetCurrentScreen(int16_t *screen, int16_t *other) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"parserGetCurrentScreen">());
  if (screen != nullptr) {
    *screen = w.host.currentScreen;
  }
  if (other != nullptr) {
    *other = w.host.otherScreen;
  }
  return 0;
}

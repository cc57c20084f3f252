// vztarngui: receiving the messages of a queue.
#include "vztarngui.h"

#include "world/world.h"

// Passes a queue read on to the simulated world, returning -1 beforehand if the recorder fails the
// call or the buffer is null.
extern "C" int32_t cgMsgQReceive2(void *message, int32_t timeout, VZHANDLE queue) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"cgMsgQReceive2">(), {timeout, queue})) {
    return -1;
  }
  if (message == nullptr) {
    w.recorder.violation("cgMsgQReceive2 without a buffer");
    return -1;
  }
  return w.queues.receive(queue, message, timeout);
}

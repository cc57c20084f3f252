// vzmsgq: message queues.
#include "vzmsgq.h"

#include <string>

#include "world/world.h"

// Answers 0 both when the recorder fails the call and when create() gives no queue. Only a real
// handle is acquired, and msgQDelete releases it. The options are only recorded.
extern "C" VZHANDLE msgQCreate(int32_t maxMessages, int32_t maxLength, int32_t options) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"msgQCreate">(), {maxMessages, maxLength, options})) {
    return 0;
  }
  VZHANDLE queue = w.queues.create(maxMessages, maxLength);
  if (queue != 0) {
    w.recorder.acquire("queue", queue);
  }
  return queue;
}

// The queue, then timeout and priority, then the length are checked before send(); a breach is
// reported as a violation and nothing is queued.
extern "C" int32_t msgQSend(VZHANDLE queue, const void *message, uint32_t length, int32_t timeout,
                            int32_t priority) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"msgQSend">(), {queue, length, timeout, priority})) {
    return -1;
  }
  if (!w.queues.exists(queue)) {
    w.recorder.violation("msgQSend to a queue that does not exist: " + std::to_string(queue));
    return -1;
  }
  if (timeout != 0 || priority != 0) {
    // The operator sends only from the host's callbacks, which must never wait and never
    // jump the queue.
    w.recorder.violation("msgQSend with timeout " + std::to_string(timeout) + " and priority " +
                         std::to_string(priority) + " (a callback sends with 0 and 0)");
    return -1;
  }
  // The limit itself is allowed: a queue of 16 bytes takes a message of 16 and refuses one of 17.
  // The 64-bit cast keeps a large unsigned length from turning negative.
  if (static_cast<int64_t>(length) > w.queues.messageLength(queue)) {
    w.recorder.violation("msgQSend of " + std::to_string(length) + " bytes to a queue of " +
                         std::to_string(w.queues.messageLength(queue)));
    return -1;
  }
  return w.queues.send(queue, message, length);
}

extern "C" int32_t msgQDelete(VZHANDLE queue) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"msgQDelete">(), {queue})) {
    return -1;
  }
  // The handle is released only after a successful removal, so an unknown handle ends as a
  // violation and not as a release.
  if (w.queues.remove(queue) != 0) {
    w.recorder.violation("msgQDelete of a queue that does not exist: " + std::to_string(queue));
    return -1;
  }
  w.recorder.release("queue", queue);
  return 0;
}

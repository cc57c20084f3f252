// Message queues: first in first out, safe from any thread, never blocking the sender.
//
// Threads: the queues are where the host's threads meet the operator.
// - Senders: the operator's callbacks post from the playback engine's thread, the FireWire
//   receive thread and the watchdogs' timer thread (world/playback.h, firewire.h,
//   watchdog.h); in deterministic mode those run on the host's thread, inside whatever
//   advances the clock. A send never waits for room: a full queue turns the message away and
//   counts it (lost), which a live window reports.
// - The receiver: the operator, on the host's thread, in cgMsgQReceive2. While its queue is
//   empty, receive calls the idle hook on that same thread with the lock given up: the
//   session's user (a script, the calibration's steps, a live window: live/live_user.h) acts,
//   lets time pass and draws there, while the operator waits and touches nothing. In
//   real-time mode without a hook, receive blocks until a send, a delete or shutdown.
// - Everything else here (the counts, peek, the hook) takes the one lock and may be called
//   from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosttypes.h"

namespace sim {

// Ends a session that cannot go on: the operator waits for a message and nothing can send
// one, or a script keeps it waiting without end. Thrown out of the host function in which the
// operator waits.
struct SessionAborted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a session that cannot go on is ended. By default abortSession throws SessionAborted out
// of the host function in which the operator waits. A plug-in DLL with its own copy of the
// compiler's runtime cannot pass an exception from the host back through its frames (the
// process would terminate), so a host program that loads such a plug-in installs a handler
// that reports the reason and ends the process instead. A handler must not return; if it does,
// SessionAborted is thrown all the same. An empty handler restores the default.
using AbortHandler = std::function<void(const std::string &reason)>;
void setAbortHandler(AbortHandler handler);
bool hasAbortHandler();
[[noreturn]] void abortSession(const std::string &reason);

class Queues {
public:
  ~Queues();

  // A queue of maxMessages messages of at most maxLength bytes; 0 for sizes below 1.
  VZHANDLE create(int32_t maxMessages, int32_t maxLength);
  // 0 = sent; -1 = full (the message is lost and counted), unknown queue or too long.
  int32_t send(VZHANDLE queue, const void *message, uint32_t length);
  // 0 = deleted; -1 = unknown queue. A receiver still waiting on it is woken with
  // SessionAborted.
  int32_t remove(VZHANDLE queue);
  bool exists(VZHANDLE queue) const;

  // Receives the oldest message into buffer (which holds the queue's message length) and
  // returns its size. timeout: -1 waits without limit, 0 does not wait, n > 0 waits n ticks;
  // -1 is returned for an unknown queue or when the wait ends without a message.
  // While the queue is empty the idle hook is called again and again (it lets the user act
  // or time pass); without a hook, deterministic mode throws SessionAborted (nothing could
  // ever send) and real-time mode blocks.
  int32_t receive(VZHANDLE queue, void *buffer, int32_t timeout);
  // Real-time mode: waits until the queue has a message or the time is over.
  bool waitNonEmpty(VZHANDLE queue, std::chrono::nanoseconds timeout);

  void setIdleHook(std::function<void()> hook);
  // How often the hook may be called in a row without a message arriving before the wait is
  // taken for a hang (SessionAborted). Default 1'000'000.
  void setIdleLimit(size_t calls);

  size_t pending(VZHANDLE queue) const;
  size_t lost(VZHANDLE queue) const;
  int32_t messageLength(VZHANDLE queue) const; // 0 for an unknown queue
  // The messages waiting, oldest first (a copy; the queue is not changed).
  std::vector<std::vector<uint8_t>> peek(VZHANDLE queue) const;
  // Live queues, in order of creation.
  std::vector<VZHANDLE> handles() const;

  // Wakes every receiver that blocks (real-time mode) with SessionAborted; later receives
  // that would block throw as well.
  void shutdown();

private:
  // The waiting messages, oldest first: a ring of slots that grows on demand (up to the
  // queue's limit) and keeps each slot's buffer for later messages, so that steady traffic
  // allocates nothing.
  class MessageRing {
  public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void push(const uint8_t *bytes, uint32_t length);
    // Copies the oldest message into buffer and drops it; returns its length.
    size_t pop(void *buffer);
    std::vector<std::vector<uint8_t>> copy() const;

  private:
    std::vector<std::vector<uint8_t>> slots_;
    size_t head_ = 0, count_ = 0;
  };
  struct Queue {
    int32_t maxMessages;
    int32_t maxLength;
    MessageRing messages;
    size_t lost = 0;
    bool deleted = false;
  };
  std::shared_ptr<Queue> find(VZHANDLE queue) const; // under the lock

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<VZHANDLE, std::shared_ptr<Queue>> queues_;
  VZHANDLE next_ = 0x0A000001u;
  std::function<void()> idleHook_;
  size_t idleLimit_ = 1'000'000;
  bool shutdown_ = false;
};

} // namespace sim

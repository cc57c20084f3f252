/*
 * Passes messages to waiting receivers through one bounded ring per queue and ends the session
 * when a wait has no way to succeed. One mutex guards the queues and flags, and one condition
 * variable serves all of them, so a woken receiver looks at its own queue again. receive tries the
 * ring, then the reasons to stop, and after that runs the idle hook, blocks in real time or moves
 * the clock on. abortSession calls the installed handler, if there is one, before it throws.
 */
#include "queues.h"

#include <cstring>

#include "world.h"

namespace sim {

namespace {

std::mutex &abortMutex() {
  static std::mutex m;
  return m;
}

AbortHandler &abortHandler() {
  static AbortHandler handler;
  return handler;
}

} // namespace

void setAbortHandler(AbortHandler handler) {
  std::lock_guard lock(abortMutex());
  abortHandler() = std::move(handler);
}

bool hasAbortHandler() {
  std::lock_guard lock(abortMutex());
  return static_cast<bool>(abortHandler());
}

void abortSession(const std::string &reason) {
  AbortHandler handler;
  {
    // The handler is copied and called without the lock: std::mutex is not recursive, and a
    // handler that calls setAbortHandler or hasAbortHandler would deadlock.
    std::lock_guard lock(abortMutex());
    handler = abortHandler();
  }
  if (handler) {
    handler(reason);
  }
  throw SessionAborted(reason);
}

Queues::~Queues() {
  shutdown();
}

std::shared_ptr<Queues::Queue> Queues::find(VZHANDLE queue) const {
  auto it = queues_.find(queue);
  return it == queues_.end() ? nullptr : it->second;
}

VZHANDLE Queues::create(int32_t maxMessages, int32_t maxLength) {
  if (maxMessages < 1 || maxLength < 1) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  auto q = std::make_shared<Queue>();
  q->maxMessages = maxMessages;
  q->maxLength = maxLength;
  // Handles count up instead of reusing a removed queue's number; as the map sorts by handle,
  // handles() gets its order of creation from this.
  VZHANDLE handle = next_++;
  queues_[handle] = q;
  return handle;
}

void Queues::MessageRing::push(const uint8_t *bytes, uint32_t length) {
  if (count_ == slots_.size()) {
    // Full: a new slot where the next message goes, just before the oldest one.
    slots_.insert(slots_.begin() + static_cast<ptrdiff_t>(head_), std::vector<uint8_t>());
    // Example: slots [A, B, C] with head_ 1 hold B, C, A in order. The insert gives [A, new, B,
    // C], head_ moves to 2 to stay on B, and the write goes to (2 + 3) % 4 = 1, the new slot. For
    // the very first slot head_ has to stay 0.
    if (count_ != 0) {
      ++head_;
    }
  }
  slots_[(head_ + count_) % slots_.size()].assign(bytes, bytes + length);
  ++count_;
}

// The caller makes sure that a message is there. The slot keeps its buffer for a later push;
// moving head_ on is what drops the message.
size_t Queues::MessageRing::pop(void *buffer) {
  const std::vector<uint8_t> &m = slots_[head_];
  if (!m.empty()) {
    std::memcpy(buffer, m.data(), m.size());
  }
  head_ = (head_ + 1) % slots_.size();
  --count_;
  return m.size();
}

std::vector<std::vector<uint8_t>> Queues::MessageRing::copy() const {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < count_; ++i) {
    out.push_back(slots_[(head_ + i) % slots_.size()]);
  }
  return out;
}

int32_t Queues::send(VZHANDLE queue, const void *message, uint32_t length) {
  std::lock_guard lock(mutex_);
  auto q = find(queue);
  if (!q || length > static_cast<uint32_t>(q->maxLength) || (message == nullptr && length > 0)) {
    return -1;
  }
  if (q->messages.size() >= static_cast<size_t>(q->maxMessages)) {
    ++q->lost;
    return -1;
  }
  const auto *bytes = static_cast<const uint8_t *>(message);
  q->messages.push(bytes, length);
  // Receivers of different queues share the condition variable, so notify_one could wake one that
  // waits for another queue.
  changed_.notify_all();
  return 0;
}

int32_t Queues::remove(VZHANDLE queue) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(queue);
  if (it == queues_.end()) {
    return -1;
  }
  // A waiting receiver holds its own shared_ptr, so the queue outlives its map entry and this flag
  // can still be read.
  it->second->deleted = true;
  queues_.erase(it);
  changed_.notify_all();
  return 0;
}

bool Queues::exists(VZHANDLE queue) const {
  std::lock_guard lock(mutex_);
  return queues_.count(queue) != 0;
}

int32_t Queues::receive(VZHANDLE queue, void *buffer, int32_t timeout) {
  Clock &clock = world().clock;
  std::unique_lock lock(mutex_);
  // The lock is given up first: whoever ends the session may still look at the queues.
  auto abort = [&lock](const char *reason) {
    if (lock.owns_lock()) {
      lock.unlock();
    }
    abortSession(reason);
  };
  auto q = find(queue);
  if (!q) {
    // The operator would wait for ever on a queue that does not exist.
    abort("receive from a message queue that does not exist");
  }
  const int64_t deadline = timeout > 0 ? clock.nowNs() + clock.ticksToNs(timeout) : 0;
  size_t idle = 0;
  for (;;) {
    // Checked before the reasons to stop: a receiver already waiting still gets what was queued
    // before a remove or shutdown.
    if (!q->messages.empty()) {
      return static_cast<int32_t>(q->messages.pop(buffer));
    }
    if (q->deleted) {
      abort("the message queue was deleted while the operator waited on it");
    }
    if (shutdown_) {
      abort("the host shuts down while the operator waits for a message");
    }
    if (timeout == 0 || (timeout > 0 && clock.nowNs() >= deadline)) {
      return -1;
    }
    // Counts the rounds of this one call without a message, whether they ran the hook, blocked or
    // moved the clock. With a limit of 3 the fourth such round aborts.
    if (++idle > idleLimit_) {
      abort("the operator keeps waiting for a message and the session does not end");
    }
    if (idleHook_) {
      // Copied and run unlocked, since the hook may call send or setIdleHook, which take the same
      // mutex.
      std::function<void()> hook = idleHook_;
      lock.unlock();
      if (hasAbortHandler()) {
        // Nothing may be thrown back through the plug-in.
        try {
          hook();
        } catch (const std::exception &e) {
          abortSession(e.what());
        } catch (...) {
          abort("the scripted user failed");
        }
      } else {
        hook();
      }
      lock.lock();
      continue;
    }
    if (clock.realtime()) {
      if (timeout > 0) {
        changed_.wait_for(lock, std::chrono::nanoseconds(deadline - clock.nowNs()));
      } else {
        changed_.wait(lock);
      }
      continue;
    }
    // Deterministic and nobody to act: only what is scheduled can still send something.
    int64_t next = clock.nextEventNs();
    // A limited wait does not jump past its deadline: with the deadline at 100 and the next event
    // at 140, the clock is moved to 100 and the next round finds the time over.
    if (timeout > 0 && (next < 0 || next > deadline)) {
      next = deadline;
    }
    if (next < 0) {
      abort("the operator waits for a message and nothing can send one");
    }
    lock.unlock();
    clock.advanceTo(next);
    lock.lock();
  }
}

bool Queues::waitNonEmpty(VZHANDLE queue, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  auto q = find(queue);
  if (!q) {
    return false;
  }
  // Removal and shutdown end the wait too, so the result is read from the ring and not from the
  // reason for waking.
  changed_.wait_for(lock, timeout, [&] { return !q->messages.empty() || q->deleted || shutdown_; });
  return !q->messages.empty();
}

void Queues::setIdleHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  idleHook_ = std::move(hook);
}

void Queues::setIdleLimit(size_t calls) {
  std::lock_guard lock(mutex_);
  idleLimit_ = calls;
}

size_t Queues::pending(VZHANDLE queue) const {
  std::lock_guard lock(mutex_);
  auto q = find(queue);
  return q ? q->messages.size() : 0;
}

size_t Queues::lost(VZHANDLE queue) const {
  std::lock_guard lock(mutex_);
  auto q = find(queue);
  return q ? q->lost : 0;
}

int32_t Queues::messageLength(VZHANDLE queue) const {
  std::lock_guard lock(mutex_);
  auto q = find(queue);
  return q ? q->maxLength : 0;
}

std::vector<std::vector<uint8_t>> Queues::peek(VZHANDLE queue) const {
  std::lock_guard lock(mutex_);
  auto q = find(queue);
  return q ? q->messages.copy() : std::vector<std::vector<uint8_t>>{};
}

std::vector<VZHANDLE> Queues::handles() const {
  std::lock_guard lock(mutex_);
  std::vector<VZHANDLE> result;
  for (const auto &[h, q] : queues_) {
    result.push_back(h);
  }
  return result;
}

void Queues::shutdown() {
  std::lock_guard lock(mutex_);
  shutdown_ = true;
  changed_.notify_all();
}

} // namespace sim

/*
 * Runs one-shot timers: each start leads to at most one call of its routine. A start goes either
 * to an event on the world's clock or, in real time, to a single thread that sleeps until the
 * earliest due time. Both paths end in the same firing step, which checks under the mutex that the
 * start is still current and then calls the routine with the mutex released. The condition
 * variable signals new starts, finished routines and shutdown.
 */
#include "watchdog.h"

#include <chrono>

#include "world.h"

namespace sim {

Watchdogs::~Watchdogs() {
  shutdown();
}

VZHANDLE Watchdogs::create() {
  std::lock_guard lock(mutex_);
  VZHANDLE id = next_++;
  timers_[id] = Timer{};
  world().recorder.acquire("watchdog", id);
  return id;
}

int32_t Watchdogs::start(VZHANDLE id, int32_t ticks, WatchdogRoutine routine, int32_t argument) {
  std::unique_lock lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end() || routine == nullptr || ticks < 0) {
    world().recorder.violation("wdStart with an unknown watchdog or no routine");
    return -1;
  }
  Timer &t = it->second;
  // Starting again replaces a start that has not fired yet.
  if (t.event != 0)
    world().clock.cancel(t.event);
  t.armed = true;
  t.routine = routine;
  lastRoutine_ = routine;
  t.argument = argument;
  t.dueNs = world().clock.nowNs() + world().clock.ticksToNs(ticks);
  t.event = 0;
  // Tells this start from earlier ones: after two starts, a late fire holding generation 1 meets 2
  // and does nothing.
  const uint64_t generation = ++t.generation;
  if (world().clock.realtime()) {
    if (!thread_.joinable() && !stop_)
      thread_ = std::thread([this] { timerThread(); });
    changed_.notify_all();
  } else {
    t.event = world().clock.schedule(t.dueNs, [this, id, generation] { fire(id, generation); });
  }
  return 0;
}

void Watchdogs::fire(VZHANDLE id, uint64_t generation) {
  std::unique_lock lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end() || !it->second.armed || it->second.generation != generation)
    return;
  Timer &t = it->second;
  t.armed = false;
  t.event = 0;
  WatchdogRoutine routine = t.routine;
  int32_t argument = t.argument;
  running_ = id;
  runningThread_ = std::this_thread::get_id();
  ++fired_;
  // The routine runs unlocked because it may itself call start or remove, which take this same
  // non-recursive mutex.
  lock.unlock();
  routine(argument);
  lock.lock();
  running_ = 0;
  runningThread_ = {};
  changed_.notify_all();
}

void Watchdogs::timerThread() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // The earliest armed timer.
    VZHANDLE dueId = 0;
    int64_t dueNs = 0;
    uint64_t generation = 0;
    for (const auto &[id, t] : timers_) {
      if (t.armed && (dueId == 0 || t.dueNs < dueNs)) {
        dueId = id;
        dueNs = t.dueNs;
        generation = t.generation;
      }
    }
    if (dueId == 0) {
      changed_.wait(lock);
      continue;
    }
    const int64_t now = world().clock.nowNs();
    if (now < dueNs) {
      // Every wake-up goes back to the search, since a newer start may be due sooner.
      changed_.wait_for(lock, std::chrono::nanoseconds(dueNs - now));
      continue;
    }
    lock.unlock();
    fire(dueId, generation);
    lock.lock();
  }
}

int32_t Watchdogs::remove(VZHANDLE id) {
  std::unique_lock lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) {
    world().recorder.violation("wdDelete of an unknown watchdog");
    return -1;
  }
  if (it->second.event != 0)
    world().clock.cancel(it->second.event);
  // Once erased, a fire still on its way finds no entry. Only a routine already running is waited
  // for, unless this thread is the one running it and would wait for itself.
  timers_.erase(it);
  // The caller may free what the routine uses once this returns.
  if (runningThread_ != std::this_thread::get_id())
    changed_.wait(lock, [&] { return running_ != id; });
  world().recorder.release("watchdog", id);
  return 0;
}

size_t Watchdogs::count() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

uint64_t Watchdogs::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

size_t Watchdogs::pending() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto &entry : timers_)
    if (entry.second.armed)
      ++n;
  return n;
}

void Watchdogs::shutdown() {
  std::unique_lock lock(mutex_);
  stop_ = true;
  changed_.notify_all();
  if (thread_.joinable()) {
    // Moved out under the lock, so a second shutdown, as from the destructor, finds nothing to
    // join. The join needs the mutex free, or the thread could not wake to see stop_.
    std::thread ending = std::move(thread_);
    lock.unlock();
    ending.join();
  }
}

WatchdogRoutine Watchdogs::lastRoutine() const {
  std::lock_guard lock(mutex_);
  return lastRoutine_;
}

} // namespace sim

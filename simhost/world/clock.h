// Simulated time: a discrete-event clock for the system tick, the time-stamp counter and
// everything that falls due (frames of playback, DV frames, watchdogs).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace sim {

class Clock {
public:
  using EventId = uint64_t;

  // sysClkRateGet; default 100 ticks per second.
  void setClockRate(int32_t ticksPerSecond);
  int32_t clockRate() const;
  // Time-stamp counter rate and value at time 0; default 1'000'000'000 per second, start 0.
  void setCounterRate(uint64_t perSecond);
  uint64_t counterRate() const;
  void setCounterStart(uint64_t start);
  // Real-time mode: time runs with the steady clock from the moment it is switched on, the
  // counter is the processor's, and delays sleep.
  void setRealtime(bool on);
  bool realtime() const;

  int64_t nowNs() const;
  // tickGet: ticks since time 0, modulo 2^32.
  uint32_t ticks() const;
  // Simulated: start + nowNs × rate / 1e9 exactly; real-time: the processor's counter.
  uint64_t counter() const;

  // Runs fn when the time reaches atNs (at once in the next advance when it lies in the
  // past). Events at the same time run in the order of scheduling.
  EventId schedule(int64_t atNs, std::function<void()> fn);
  EventId scheduleIn(int64_t delayNs, std::function<void()> fn);
  // Returns false when the event already ran or was cancelled.
  bool cancel(EventId id);
  size_t pendingEvents() const;
  // The time of the next event, or -1 when none is pending.
  int64_t nextEventNs() const;

  // Moves time forward and runs the events that fall due, in time order, on the calling
  // thread; an event may schedule more. Real-time mode sleeps instead of jumping.
  void advanceNs(int64_t ns);
  void advanceTo(int64_t atNs);
  void advanceTicks(int32_t n);
  int64_t ticksToNs(int64_t ticks) const;
  // taskDelay: deterministic mode advances n ticks, real-time mode sleeps them.
  void delayTicks(int32_t n);

private:
  bool runNextDue(int64_t limitNs); // runs one event due at or before limitNs

  mutable std::mutex mutex_;
  std::atomic<int64_t> nowNs_{0};
  std::atomic<int32_t> clockRate_{100};
  std::atomic<uint64_t> counterRate_{1'000'000'000};
  std::atomic<uint64_t> counterStart_{0};
  std::atomic<bool> realtime_{false};
  std::chrono::steady_clock::time_point realStart_{};
  int64_t realBaseNs_ = 0;
  // (time, sequence) -> event; the sequence keeps scheduling order among equal times.
  std::map<std::pair<int64_t, EventId>, std::function<void()>> events_;
  std::map<EventId, int64_t> eventTimes_;
  EventId nextId_ = 1;
};

// Exact a × b / c for 64-bit values (the product may need 128 bits); c > 0, result truncated
// modulo 2^64.
uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c);

} // namespace sim

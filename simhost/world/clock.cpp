/*
 * Keeps one time line in nanoseconds and derives ticks and the counter from it by exact integer
 * scaling. Events wait in a map ordered by time and id, and the advance calls end in advanceTo,
 * which runs due events one by one through runNextDue. Simulated time jumps from event to event,
 * while real time is a base plus the steady clock's progress. The mutex guards the event maps and
 * the real-time base, and is not held while an event runs.
 */
#include "clock.h"

#include <algorithm>
#include <thread>

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace sim {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
// Real-time waits look again at least this often, for events scheduled meanwhile.
constexpr int64_t kRealtimeSliceNs = 2'000'000;

} // namespace

uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // 64 × 64 -> 128 bits from 32-bit halves (the 32-bit builds have no 128-bit type).
  const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
  const uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  // Three values below 2^32 are summed, so mid cannot overflow; its upper half is the carry into
  // hi.
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  const uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
  const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  if (hi == 0) {
    return lo / c;
  }
  // 128 / 64 by shifting and subtracting; the quotient is kept modulo 2^64.
  uint64_t q = 0, r = 0;
  for (int bit = 127; bit >= 0; --bit) {
    // The remainder stays below c, but doubling it can push a bit out of 64. That lost bit means
    // the true value exceeds c, and the subtraction modulo 2^64 still leaves the right remainder.
    const bool carry = (r >> 63) != 0;
    const uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1 : (lo >> bit) & 1;
    r = (r << 1) | next;
    q <<= 1;
    if (carry || r >= c) {
      r -= c;
      q |= 1;
    }
  }
  return q;
}

void Clock::setClockRate(int32_t ticksPerSecond) {
  // ticksToNs divides by the rate, so it is kept at 1 or more.
  clockRate_ = ticksPerSecond > 0 ? ticksPerSecond : 1;
}

int32_t Clock::clockRate() const {
  return clockRate_;
}

void Clock::setCounterRate(uint64_t perSecond) {
  counterRate_ = perSecond;
}

uint64_t Clock::counterRate() const {
  return counterRate_;
}

void Clock::setCounterStart(uint64_t start) {
  counterStart_ = start;
}

void Clock::setRealtime(bool on) {
  std::lock_guard lock(mutex_);
  if (on == realtime_) {
    return;
  }
  if (on) {
    // Real time continues from the simulated time reached so far, so switching modes makes no
    // jump.
    realBaseNs_ = nowNs_;
    realStart_ = std::chrono::steady_clock::now();
  } else {
    // Worked out here instead of through nowNs, which would lock the mutex already held.
    nowNs_ = realBaseNs_ + std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - realStart_)
                               .count();
  }
  realtime_ = on;
}

bool Clock::realtime() const {
  return realtime_;
}

int64_t Clock::nowNs() const {
  if (!realtime_) {
    return nowNs_;
  }
  std::lock_guard lock(mutex_);
  return realBaseNs_ + std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - realStart_)
                           .count();
}

uint32_t Clock::ticks() const {
  const int64_t now = nowNs();
  return static_cast<uint32_t>(
      mulDiv(static_cast<uint64_t>(std::max<int64_t>(now, 0)), clockRate_, kNsPerSecond));
}

uint64_t Clock::counter() const {
  if (realtime_) {
#if defined(__i386__) || defined(__x86_64__)
    return __rdtsc();
#endif
  }
  const int64_t now = nowNs();
  // The product needs mulDiv: at the default rate of 1e9 it passes 2^64 after about 18.4 simulated
  // seconds.
  return counterStart_ +
         mulDiv(static_cast<uint64_t>(std::max<int64_t>(now, 0)), counterRate_, kNsPerSecond);
}

Clock::EventId Clock::schedule(int64_t atNs, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // Ids start at 1, so callers can use 0 for no event.
  EventId id = nextId_++;
  events_.emplace(std::make_pair(atNs, id), std::move(fn));
  eventTimes_[id] = atNs;
  return id;
}

Clock::EventId Clock::scheduleIn(int64_t delayNs, std::function<void()> fn) {
  return schedule(nowNs() + delayNs, std::move(fn));
}

bool Clock::cancel(EventId id) {
  std::lock_guard lock(mutex_);
  auto it = eventTimes_.find(id);
  if (it == eventTimes_.end()) {
    return false;
  }
  // The events are keyed by time and id, so eventTimes_ supplies the time needed to find this one.
  events_.erase(std::make_pair(it->second, id));
  eventTimes_.erase(it);
  return true;
}

size_t Clock::pendingEvents() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

int64_t Clock::nextEventNs() const {
  std::lock_guard lock(mutex_);
  return events_.empty() ? -1 : events_.begin()->first.first;
}

bool Clock::runNextDue(int64_t limitNs) {
  std::unique_lock lock(mutex_);
  if (events_.empty() || events_.begin()->first.first > limitNs) {
    return false;
  }
  auto it = events_.begin();
  const int64_t at = it->first.first;
  std::function<void()> fn = std::move(it->second);
  // The event leaves both maps before it runs, so cancelling it from inside its own function
  // returns false.
  eventTimes_.erase(it->first.second);
  events_.erase(it);
  // An event scheduled in the past runs at the current time; the clock never moves back for it.
  if (!realtime_ && at > nowNs_) {
    nowNs_ = at;
  }
  // The function may schedule, cancel or read the time, all of which can take this non-recursive
  // mutex.
  lock.unlock();
  fn();
  return true;
}

void Clock::advanceTo(int64_t atNs) {
  for (;;) {
    if (realtime_) {
      const int64_t now = nowNs();
      if (runNextDue(now)) {
        continue;
      }
      if (now >= atNs) {
        return;
      }
      int64_t wake = atNs;
      if (int64_t next = nextEventNs(); next >= 0) {
        wake = std::min(wake, next);
      }
      // With 10 ms to go and an event due in 1 ms this sleeps 1 ms; with no event it sleeps 2 ms
      // and looks again.
      const int64_t sleep = std::min(std::max<int64_t>(wake - now, 0), kRealtimeSliceNs);
      std::this_thread::sleep_for(std::chrono::nanoseconds(sleep));
      continue;
    }
    if (!runNextDue(atNs)) {
      std::lock_guard lock(mutex_);
      // An event may itself have advanced the clock beyond atNs, and that progress is kept.
      if (nowNs_ < atNs) {
        nowNs_ = atNs;
      }
      return;
    }
  }
}

void Clock::advanceNs(int64_t ns) {
  // A negative span counts as zero, which still runs events already due.
  advanceTo(nowNs() + std::max<int64_t>(ns, 0));
}

void Clock::advanceTicks(int32_t n) {
  advanceNs(ticksToNs(n));
}

int64_t Clock::ticksToNs(int64_t ticks) const {
  // Rounded up, so that n ticks of time always move tickGet on by n.
  const int64_t rate = clockRate_;
  // At 3 ticks per second one tick is 333333334 ns; 333333333 would still read as tick 0.
  return (ticks * kNsPerSecond + rate - 1) / rate;
}

void Clock::delayTicks(int32_t n) {
  if (n > 0) {
    advanceTicks(n);
  }
}

} // namespace sim

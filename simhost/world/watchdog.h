// Watchdog timers of the Linux host process: wdStart calls a routine once, that many system
// ticks later. Deterministic mode: an event on the world's clock (it runs when the clock is
// advanced, e.g. by taskDelay). Real-time mode: a timer thread calls it, never the thread that
// started it. wdDelete returns only when a routine of that watchdog is no longer running.
//
// The timer thread (one for every watchdog, started by the first start in real-time mode)
// touches only the timers, under mutex_, and calls the routine without the lock: the
// operator's routine (the timer context) reads the tick and the counter into one sample.
// A wdDelete from inside the routine does not wait for itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "clock.h"
#include "hostproc.h"
#include "hosttypes.h"

namespace sim {

class Watchdogs {
public:
  Watchdogs() = default;
  ~Watchdogs();
  Watchdogs(const Watchdogs &) = delete;
  Watchdogs &operator=(const Watchdogs &) = delete;

  // The host functions (the failures are injected by the library functions).
  VZHANDLE create();
  int32_t start(VZHANDLE id, int32_t ticks, WatchdogRoutine routine, int32_t argument);
  int32_t remove(VZHANDLE id);

  // For tests: watchdogs that exist, routines that have run, starts that are still pending.
  size_t count() const;
  uint64_t fired() const;
  size_t pending() const;
  // The routine of the last start, kept after its watchdog is gone.
  WatchdogRoutine lastRoutine() const;

  // Ends the timer thread (the world calls it before it is dropped).
  void shutdown();

private:
  struct Timer {
    bool armed = false;
    int64_t dueNs = 0;
    WatchdogRoutine routine = nullptr;
    int32_t argument = 0;
    Clock::EventId event = 0;
    uint64_t generation = 0;
  };
  void fire(VZHANDLE id, uint64_t generation);
  void timerThread();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<VZHANDLE, Timer> timers_;
  VZHANDLE next_ = 0x0D000001u;
  uint64_t fired_ = 0;
  WatchdogRoutine lastRoutine_ = nullptr;
  VZHANDLE running_ = 0; // the watchdog whose routine runs right now
  std::thread::id runningThread_{};
  std::thread thread_;
  bool stop_ = false;
};

} // namespace sim

// Services of the Linux host process: system tick and clock rate, the time-stamp counter,
// watchdog timers, date and time texts and the FireWire DV receive.
#include "hostproc.h"

#include <cstdio>

#include "media/dv.h"
#include "world/world.h"

namespace {

// Copies up to KXTL_TEXT_SIZE - 1 characters and then a closing zero, so the caller's buffer must
// hold KXTL_TEXT_SIZE places for the longest text. "18.12.2026" fills places 0 to 9 and gets its
// zero at place 10. Widening each char by itself is enough here, since the texts are made of
// digits, dots and colons.
void putText(XCHAR *buffer, const char *text) {
  int i = 0;
  for (; text[i] != 0 && i < KXTL_TEXT_SIZE - 1; ++i)
    buffer[i] = static_cast<XCHAR>(text[i]);
  buffer[i] = 0;
}

// Callers compare the result with 0, so the record says whether a buffer was given and not where
// it lies; an address could differ between two runs.
int64_t handleArg(const void *p) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// Goes through record() and not fails(), so the recorder cannot turn this call into a failure.
extern "C" uint32_t tickGet(void) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"tickGet">());
  return w.clock.ticks();
}

extern "C" int32_t sysClkRateGet(void) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"sysClkRateGet">());
  return w.clock.clockRate();
}

extern "C" void cpuReadTSC(uint64_t *counter) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"cpuReadTSC">());
  // A null place is reported after the call has been recorded, and nothing is written.
  if (counter == nullptr) {
    w.recorder.violation("cpuReadTSC without a place for the counter");
    return;
  }
  *counter = w.clock.counter();
}

// 0 means no watchdog. The recorder is asked first, so a call it fails creates nothing.
extern "C" VZHANDLE wdCreate(void) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"wdCreate">()))
    return 0;
  return w.watchdogs.create();
}

// The routine is left out of the record; handle, ticks and argument are in it. When the recorder
// fails the call, the timer is not touched.
extern "C" int32_t wdStart(VZHANDLE watchdog, int32_t ticks, WatchdogRoutine routine,
                           int32_t argument) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"wdStart">(), {watchdog, ticks, argument}))
    return -1;
  return w.watchdogs.start(watchdog, ticks, routine, argument);
}

extern "C" int32_t wdDelete(VZHANDLE watchdog) {
  sim::World &w = sim::world();
  // A failed delete returns before remove(), so the watchdog stays in place.
  if (w.recorder.fails(sim::hostOp<"wdDelete">(), {watchdog}))
    return -1;
  return w.watchdogs.remove(watchdog);
}

// Dates and times of calendar seconds, in UTC: "18.12.2026" and "14:03:07".
extern "C" void kxtlMakeDateString(uint32_t seconds, XCHAR *buffer, int32_t mode) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"kxtlMakeDateString">(), {seconds, mode});
  // Without a buffer the call is still recorded, but no violation is reported.
  if (buffer == nullptr)
    return;
  sim::dv::CivilTime c = sim::dv::civilFromSeconds(seconds);
  char text[KXTL_TEXT_SIZE];
  // Day and month are padded to two digits and the year to four: day 5, month 3 of 2026 gives
  // "05.03.2026". The mode is recorded and does not change the text.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", c.day, c.month, c.year);
  putText(buffer, text);
}

// Works as kxtlMakeDateString does, with the time of day: 9 hours, 5 minutes and 0 seconds give
// "09:05:00". The mode is only recorded here too.
extern "C" void kxtlMakeTimeString(uint32_t seconds, XCHAR *buffer, int32_t mode) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"kxtlMakeTimeString">(), {seconds, mode});
  if (buffer == nullptr)
    return;
  sim::dv::CivilTime c = sim::dv::civilFromSeconds(seconds);
  char text[KXTL_TEXT_SIZE];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hours, c.minutes, c.seconds);
  putText(buffer, text);
}

extern "C" int32_t fwGetActiveIsocBufferSize(void) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"fwGetActiveIsocBufferSize">());
  return w.firewire.activeIsocBufferSize();
}

extern "C" int32_t fwGetRxBufferMultSize(void) {
  sim::World &w = sim::world();
  w.recorder.record(sim::hostOp<"fwGetRxBufferMultSize">());
  return w.firewire.rxBufferMultSize();
}

// The recorder sees 1 or 0 for the buffer, while the FireWire side gets the pointer itself.
extern "C" int32_t fwActivateIsoc(void *buffer) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"fwActivateIsoc">(), {handleArg(buffer) != 0}))
    return -1;
  return w.firewire.activateIsoc(buffer);
}

// The callback is not recorded. If the recorder fails the call, startReceive is not reached and
// the callback is not handed over.
extern "C" int32_t fwStartReceive(void *buffer, int32_t count, int32_t ntsc,
                                  FwReceiveCallback callback) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"fwStartReceive">(), {handleArg(buffer) != 0, count, ntsc}))
    return -1;
  return w.firewire.startReceive(buffer, count, ntsc, callback);
}

extern "C" int32_t fwGetIsocReceiveTimingData(uint64_t *counter, uint32_t *latency) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"fwGetIsocReceiveTimingData">()))
    return -1;
  return w.firewire.receiveTimingData(counter, latency);
}

// The time is read from the frame's own bytes through sim::dv, without asking w.firewire, so this
// function does not check that a receive is running. A null frame or time gives -1 without a
// violation.
extern "C" int32_t fwGetInfoPackRecTime(const uint8_t *frame, uint8_t *time) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"fwGetInfoPackRecTime">()))
    return -1;
  if (frame == nullptr || time == nullptr)
    return -1;
  return sim::dv::readRecTime(frame, time);
}

// Follows the same path as fwGetInfoPackRecTime, for the date.
extern "C" int32_t fwGetInfoPackRecDate(const uint8_t *frame, uint8_t *date) {
  sim::World &w = sim::world();
  if (w.recorder.fails(sim::hostOp<"fwGetInfoPackRecDate">()))
    return -1;
  if (frame == nullptr || date == nullptr)
    return -1;
  return sim::dv::readRecDate(frame, date);
}

// A failure is reported after the receive has stopped all the same: the host writes no more
// into the operator's buffer once this returns.
extern "C" int32_t fwStopReceive(void) {
  sim::World &w = sim::world();
  // The answer is kept for the return and not acted on here, since leaving now would skip
  // stopReceive().
  const bool fail = w.recorder.fails(sim::hostOp<"fwStopReceive">());
  int32_t result = w.firewire.stopReceive();
  return fail ? -1 : result;
}

// Keeps the order of fwStopReceive: the recorder is asked, the deactivation is done in any case,
// and only then is a failure reported.
extern "C" int32_t fwDeactivateIsoc(void) {
  sim::World &w = sim::world();
  const bool fail = w.recorder.fails(sim::hostOp<"fwDeactivateIsoc">());
  int32_t result = w.firewire.deactivateIsoc();
  return fail ? -1 : result;
}

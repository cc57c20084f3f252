// The timing capture's arithmetic: the counter rate from two watchdog samples, the microsecond
// part of a measurement, and the recording second of a frame's date and time.
#include "calibration_support.h"

using namespace caltest;

namespace {

void sample(CounterSample &s, uint64_t tsc, uint32_t tick) {
  s.tsc = tsc;
  s.tick = tick;
}

class CaptureTest : public CalibrationTest {};

} // namespace

TEST(CounterRate, FromTwoSamples) {
  struct Case {
    int32_t clockRate;
    uint64_t tsc0, tsc1;
    uint32_t tick0, tick1;
    uint32_t rate;
  };
  const Case cases[] = {
      {100, 1000, 1000 + 1'000'000'000ull, 7, 107, 1'000'000'000u},
      {1000, 0, 2'400'000'000ull, 0, 1000, 2'400'000'000u}, // above 2^31
      {100, 5, 5 + 333'333'334ull, 0, 100, 333'333'334u},
      {100, 0, 1'000'000'001ull, 0, 200, 500'000'001u}, // 500000000.5 rounds up
      {60, ~0ull - 99, 1'000'000'000ull - 100, 0xFFFFFFF0u, 0x2Cu, 1'000'000'000u}, // both wrap
      {100, 0, 10'000'000'000ull, 0, 100, 1'410'065'408u}, // lower 32 bits of 10^10
  };
  for (const Case &c : cases) {
    CounterSample a, b;
    sample(a, c.tsc0, c.tick0);
    sample(b, c.tsc1, c.tick1);
    EXPECT_EQ(counterRate(c.clockRate, a, b), c.rate) << c.tsc1 << " " << c.tick1;
  }
}

TEST(CounterRate, ZeroOnlyWithoutAForwardSpanOfTicks) {
  CounterSample a, b;
  sample(a, 100, 5);
  sample(b, 100 + 1'000'000'000ull, 5); // no tick between the samples
  EXPECT_EQ(counterRate(100, a, b), 0u);
  sample(b, 0, 0); // the second slot as it was before any watchdog: the span runs backwards
  EXPECT_EQ(counterRate(100, a, b), 0u);
  // The first slot as it was before any watchdog (0 and 0): the rate since that reference.
  sample(a, 0, 0);
  sample(b, 1'050'000'000ull, 105);
  EXPECT_EQ(counterRate(100, a, b), 1'000'000'000u);
}

TEST(Microseconds, ByTheFormula) {
  struct Case {
    uint64_t rate, startTsc, receiveTsc;
    uint32_t latency, microseconds;
  };
  const Case cases[] = {
      {1'000'000'000, 1000, 1000 + 1'234'567'000ull, 1250, 233'317},
      {3'000'000'000, 0, 3'000'000'000ull * 2 + 1500, 0, 1}, // 0.5 µs rounds away from zero
      {2'400'000'000, 77, 77 + 2'400'000'000ull * 5 + 2'400'000, 1000, 0},
      {1'000'000'000, 0, 10'000ull, 250, 999'760},        // latency beyond the elapsed time
      {1'000'000'000, 0, 5'000'000'000'007'000ull, 0, 7}, // longer than 2^32 µs
  };
  for (const Case &c : cases) {
    CameraCalibration r{};
    r.recordingTime = 1;
    r.startTsc = c.startTsc;
    r.receiveTsc = c.receiveTsc;
    r.receiveLatency = c.latency;
    sim::resetWorld();
    Einmessen cal;
    cal.tscRate = c.rate;
    cal.computeMicroseconds(r);
    EXPECT_EQ(r.microseconds, c.microseconds) << c.receiveTsc;
    EXPECT_LT(r.microseconds, 1'000'000u);
  }
}

TEST_F(CaptureTest, ZeroRateGivesZeroMicroseconds) {
  Einmessen cal;
  cal.tscRate = 0;
  CameraCalibration r{};
  r.recordingTime = 5;
  r.receiveTsc = 123456789;
  r.microseconds = 42;
  cal.computeMicroseconds(r);
  EXPECT_EQ(r.microseconds, 0u);
  // An uncalibrated record is left alone.
  CameraCalibration empty{};
  empty.microseconds = 42;
  cal.tscRate = 1'000'000'000;
  cal.computeMicroseconds(empty);
  EXPECT_EQ(empty.microseconds, 42u);
}

// startCapture measures the simulated counter's rate exactly, whatever the clock rate.
TEST_F(CaptureTest, StartCaptureMeasuresTheCounterRate) {
  struct Case {
    int32_t clockRate;
    uint64_t counterRate;
  };
  const Case cases[] = {
      {100, 1'000'000'000}, {1000, 2'400'000'000}, {250, 33'333'333}, {100, 3'999'999'999}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.counterRate);
    sim::resetWorld();
    sim::world().clock.setClockRate(c.clockRate);
    sim::world().clock.setCounterRate(c.counterRate);
    sim::world().clock.setCounterStart(0x123456789ull);
    Einmessen cal;
    activeCalibration = &cal;
    OperatorRequest request{4, 0, 0};
    ASSERT_TRUE(cal.startCapture(&request));
    EXPECT_EQ(cal.tscRate, c.counterRate);
    // The start reference: 10 ticks after the receive began.
    EXPECT_EQ(cal.startTsc,
              0x123456789ull + sim::mulDiv(c.counterRate, 10, static_cast<uint64_t>(c.clockRate)));
    EXPECT_TRUE(sim::world().firewire.receiving());
    cal.stopCapture();
    EXPECT_FALSE(sim::world().firewire.receiving());
    EXPECT_FALSE(sim::world().firewire.active());
    activeCalibration = nullptr;
  }
}

// A watchdog that cannot be armed leaves its slot as it was: the rate comes from the slots as
// they are where they still span ticks forward, and is 0 where they do not.
TEST_F(CaptureTest, FailingWatchdogRateFromTheSlotsAsTheyAre) {
  const std::pair<size_t, uint32_t> cases[] = {{1, 1'000'000'000u}, {2, 0u}};
  for (const auto &[failing, rate] : cases) {
    SCOPED_TRACE(failing);
    sim::resetWorld();
    sim::world().recorder.failAt("wdStart", failing);
    Einmessen cal;
    activeCalibration = &cal;
    OperatorRequest request{4, 0, 0};
    ASSERT_TRUE(cal.startCapture(&request));
    EXPECT_EQ(cal.tscRate, rate);
    EXPECT_EQ(errorCount(), 1u);
    cal.stopCapture();
    activeCalibration = nullptr;
  }
}

TEST(RecordingSeconds, DateAndTimeBytes) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    uint8_t hours, minutes, seconds, day, month, year;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x14, 0x03, 0x07, 0x18, 0x12, 0x26,
       static_cast<uint32_t>(sim::dv::utcSeconds(2026, 12, 18, 14, 3, 7))},
      {0x00, 0x00, 0x01, 0x01, 0x01, 0x70, 1u}, // 1970
      {0x23, 0x59, 0x59, 0x31, 0x12, 0x69,
       static_cast<uint32_t>(sim::dv::utcSeconds(2069, 12, 31, 23, 59, 59))},
      {0x12, 0x00, 0x00, 0x29, 0x02, 0x00,
       static_cast<uint32_t>(sim::dv::utcSeconds(2000, 2, 29, 12, 0, 0))},
      {0x08, 0x30, 0x00, 0x01, 0x07, 0x99,
       static_cast<uint32_t>(sim::dv::utcSeconds(1999, 7, 1, 8, 30, 0))},
  };
  for (const Case &c : cases) {
    FrameMessage m{};
    m.time[0] = c.hours;
    m.time[1] = c.minutes;
    m.time[2] = c.seconds;
    m.date[2] = c.day;
    m.date[4] = c.month;
    m.date[5] = c.year;
    EXPECT_EQ(recordingSeconds(m), c.expected) << std::hex << int(c.year);
  }
}

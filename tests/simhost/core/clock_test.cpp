// The discrete-event clock: event order, ticks, the time-stamp counter, taskDelay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vztask.h"
#include "world/world.h"

namespace {

// The tests move simulated time by hand and check which events ran, at what time, and what the
// tick and counter readings derived from that time are. The clock belongs to the shared
// sim::world(), so the fixture resets that world before and after each test; otherwise pending
// events and changed rates would carry over. The mulDiv test needs no world and stands outside the
// fixture.
class ClockTest : public ::testing::Test {
protected:
  void SetUp() override { sim::resetWorld(); }
  void TearDown() override { sim::resetWorld(); }
  sim::Clock &clock() { return sim::world().clock; }
};

TEST_F(ClockTest, EventsRunInTimeOrderThenSchedulingOrder) {
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    // The label is copied because the parameter is gone once note() returns, while ran and the
    // fixture are captured by reference and must outlive the event.
    return [&, what] { ran.push_back(what + "@" + std::to_string(clock().nowNs())); };
  };
  clock().schedule(30, note("c"));
  clock().schedule(10, note("a"));
  clock().schedule(30, note("d")); // same time as c, scheduled later
  clock().schedule(20, [&] {
    ran.push_back("b@" + std::to_string(clock().nowNs()));
    clock().scheduleIn(5, note("nested")); // falls due inside this advance
    clock().schedule(100, note("late"));   // beyond it
  });
  sim::Clock::EventId cancelled = clock().schedule(15, note("cancelled"));
  EXPECT_TRUE(clock().cancel(cancelled));
  EXPECT_FALSE(clock().cancel(cancelled));

  clock().advanceNs(50);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@10", "b@20", "nested@25", "c@30", "d@30"}));
  // The clock lands on the requested time, not on the last event at 30.
  EXPECT_EQ(clock().nowNs(), 50);
  EXPECT_EQ(clock().pendingEvents(), 1u);
  EXPECT_EQ(clock().nextEventNs(), 100);
  // An event due exactly at the end of the advance still runs.
  clock().advanceTo(100);
  EXPECT_EQ(ran.back(), "late@100");
}

TEST_F(ClockTest, TicksAndCounterFollowTheRates) {
  EXPECT_EQ(clock().clockRate(), 100);
  clock().advanceNs(1'234'000'000);
  // 1.234 s × 100 is 123.4, and the unfinished tick is dropped.
  EXPECT_EQ(clock().ticks(), 123u);
  EXPECT_EQ(clock().counter(), 1'234'000'000u);

  clock().setClockRate(60);
  clock().setCounterRate(2'999'999'999); // not a divisor of anything convenient
  clock().setCounterStart(1000);
  // The new rate applies to all the time since zero, not just to what follows the change: 74.04
  // gives 74.
  EXPECT_EQ(clock().ticks(), 74u);                      // 1.234 s × 60
  EXPECT_EQ(clock().counter(), 1000u + 3'701'999'998u); // 1.234 × 2'999'999'999 = 3'701'999'998.766
}

TEST(MulDiv, IsExactWhereTheProductNeedsMoreThan64Bits) {
  struct Case {
    uint64_t a, b, c, expected;
  };
  // Quotients round down, as 100 / 3 = 33 shows, and each expected one fits 64 bits even where the
  // product does not. In the last row the product takes 81 bits before the division by 2^20.
  const Case cases[] = {
      {0, 5, 7, 0},
      {10, 10, 3, 33},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {1'000'000'000'000'000'000u, 3'000'000'000u, 1'000'000'000u, 3'000'000'000'000'000'000u},
      // 86400 s of nanoseconds at a 3.2 GHz counter.
      {86'400'000'000'000u, 3'200'000'000u, 1'000'000'000u, 276'480'000'000'000u},
      {0xFFFFFFFFFFFFu, 0x123456789u, 0x100000u, 0x123456788FFFEDCBu},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sim::mulDiv(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
  }
}

TEST_F(ClockTest, TaskDelayPassesTicksAndRunsWhatFallsDue) {
  // -1 cannot be a time the event saw, so it marks an event that never ran.
  int64_t seenAt = -1;
  clock().schedule(50'000'000, [&] { seenAt = clock().nowNs(); }); // a watchdog 5 ticks on
  EXPECT_EQ(taskDelay(10), 0);
  // At 100 ticks a second a tick is 10'000'000 ns. The event sees its own due time, tick 5, and
  // not the end of the delay at tick 10.
  EXPECT_EQ(seenAt, 50'000'000);
  EXPECT_EQ(clock().ticks(), 10u);
  EXPECT_EQ(clock().nowNs(), 100'000'000);
  taskDelay(0);
  EXPECT_EQ(clock().ticks(), 10u);
}

} // namespace

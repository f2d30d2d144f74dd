/*
 * Checks that keyboard waits and the time of day move with virtual time.
 */
#include "memory/memory_machine.h"

#include <gtest/gtest.h>

// The in-memory machine's own rules, on which every other unit test leans.
TEST(MemoryMachine, WaitStopsAtTheNextPressOrTheDeadline) {
  memory::MemoryMachine m;
  int64_t t0 = m.clock.now_ns;
  m.keyboard.press(platform::Key::other, t0 + 500);
  m.keyboard.wait(t0 + 1000);
  EXPECT_EQ(m.clock.now_ns, t0 + 500);
  // The press at t0 + 500 does not end a second wait, which runs to its deadline.
  m.keyboard.wait(t0 + 1000);
  EXPECT_EQ(m.clock.now_ns, t0 + 1000);
}

TEST(MemoryMachine, WallClockFollowsVirtualTime) {
  memory::MemoryMachine m;
  m.clock.set_time(23, 59, 59, 99);
  // 10 ms is one hundredth, so 23:59:59.99 wraps past midnight to all zeros.
  m.clock.advance_ns(10'000'000);
  platform::ClockReading r = m.clock.time_of_day();
  EXPECT_EQ(r.hours * 10000 + r.minutes * 100 + r.seconds, 0);
  EXPECT_EQ(r.hundredths, 0);
}

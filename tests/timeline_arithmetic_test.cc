// The timeline's arithmetic in plain 64-bit integers: the instants of the
// tone periods, the period reached at an instant and the sample of an
// instant, for any length of play. The tables are worked out with exact
// integers; where the compiler has a 128-bit type, the products taken in it
// are the reference for a spread of values besides.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/machine.h"
#include "platform/sample_renderer.h"

namespace {

using platform::period_reached;
using platform::period_start_ns;
using platform::scale_floor;

int64_t sample_of(int64_t anchor_sample, int64_t anchor_ns, int64_t time_ns) {
  platform::SampleRenderer renderer;
  renderer.anchor_sample = anchor_sample;
  renderer.anchor_ns = anchor_ns;
  return platform::sample_at(renderer, time_ns);
}

TEST(TimelineArithmetic, ScaleFloor) {
  struct Case {
    int64_t value, multiplier, divisor, result;
  };
  const Case cases[] = {
      {0, 3, 7, 0},
      {7, 3, 7, 3},
      {8, 3, 7, 3},
      {-1, 3, 7, -1},
      {-7, 3, 7, -3},
      {-8, 3, 7, -4},
      // Products far past 64 bits, the result within them.
      {INT64_MAX, 1, 2, INT64_MAX / 2},
      {INT64_MIN, 1, 2, INT64_MIN / 2},
      {int64_t{1} << 62, 3, 4, (int64_t{3} << 60)},
      {-(int64_t{1} << 62) - 1, 3, 4, -(int64_t{3} << 60) - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_floor(c.value, c.multiplier, c.divisor), c.result)
        << c.value << " * " << c.multiplier << " / " << c.divisor;
  }
}

TEST(TimelineArithmetic, PeriodStartOfNegativePeriodsRoundsTowardZero) {
  struct Case {
    int64_t epoch_ns, period, start_ns;
  };
  const Case cases[] = {
      {0, -1, -1716418},
      {0, -825, -1416045498},
      {100, -(int64_t{1} << 40), -1887222413416601893},
      {0, (int64_t{1} << 42) - 3, 7548889653661258718},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(period_start_ns(c.epoch_ns, c.period), c.start_ns) << c.period;
  }
}

TEST(TimelineArithmetic, PeriodReached) {
  struct Case {
    int64_t epoch_ns, now_ns, period;
  };
  const Case cases[] = {
      {0, -1, 0},  // before the epoch
      {0, 0, 0},
      {0, 1716417, 0},
      {0, 1716418, 1},
      {0, 1716419, 1},
      {0, 1416045498, 825},
      {-7, 5149249, 3},
      {5, 56641824, 33},
      {5, 56641823, 32},
      {0, 4611685443637198683, 2686806670415},
      {0, 4611685443637198682, 2686806670414},
      {0, INT64_MAX - 1, 5373614010585},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(period_reached(c.epoch_ns, c.now_ns), c.period) << c.now_ns;
  }
}

TEST(TimelineArithmetic, SampleAt) {
  struct Case {
    int64_t anchor_sample, anchor_ns, time_ns, sample;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 0, 1, 1},
      {0, 0, 20833, 1},
      {0, 0, 20834, 2},
      {10, 1000, 0, 10},
      {0, 0, -1, 0},
      {0, 0, -20834, -1},
      {7, -5, 86'400'000'000'000, 4147200008},
      {0, 0, 9'000'000'000'000'000'000, 432'000'000'000'000},
      {0, 0, -9'000'000'000'000'000'000, -432'000'000'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample_of(c.anchor_sample, c.anchor_ns, c.time_ns), c.sample) << c.time_ns;
  }
}

// Each period reached is the greatest whose start has come.
TEST(TimelineArithmetic, PeriodReachedInvertsPeriodStart) {
  for (int64_t period : {int64_t{1}, int64_t{825}, int64_t{582608}, int64_t{1} << 40}) {
    const int64_t start_ns = period_start_ns(0, period);
    EXPECT_EQ(period_reached(0, start_ns), period);
    EXPECT_EQ(period_reached(0, start_ns - 1), period - 1);
  }
}

#ifdef __SIZEOF_INT128__
__extension__ typedef __int128 wide_int;

// A spread of values from every magnitude, the same on every run.
uint64_t next_value(uint64_t& state) {
  state += 0x9E3779B97F4A7C15u;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

int64_t spread(uint64_t& state) {
  const uint64_t bits = next_value(state);
  const int shift = static_cast<int>(next_value(state) % 63);
  const auto magnitude = static_cast<int64_t>((bits >> 1) >> shift);
  return (bits & 1) != 0 ? -magnitude : magnitude;
}

TEST(TimelineArithmetic, AsThe128BitProducts) {
  constexpr int64_t LIMIT = INT64_MAX / 2;
  uint64_t state = 1;
  for (int i = 0; i < 200000; i++) {
    const int64_t value = spread(state) / 2;
    const int64_t epoch_ns = spread(state) / 4;
    // The period's instant, as long as it is an instant at all.
    const wide_int start = wide_int{value} * platform::TONE_PERIOD_CYCLES *
                           platform::NS_PER_SECOND / platform::TIMER_INPUT_HZ;
    if (start > -LIMIT && start < LIMIT) {
      ASSERT_EQ(period_start_ns(epoch_ns, value), epoch_ns + static_cast<int64_t>(start)) << value;
    }
    if (value >= 0) {
      const auto reached = static_cast<int64_t>(
          ((wide_int{value} + 1) * platform::TIMER_INPUT_HZ - 1) / platform::TONE_PERIOD_CYCLES_NS);
      ASSERT_EQ(period_reached(epoch_ns, epoch_ns + value), reached) << value;
    }
    // The sample, the floor of the negated offset as the renderer takes it.
    const wide_int offset = wide_int{value} * platform::SAMPLE_RATE_HZ;
    wide_int quotient = -offset / platform::NS_PER_SECOND;
    if (-offset % platform::NS_PER_SECOND != 0 && -offset < 0) quotient -= 1;
    ASSERT_EQ(sample_of(11, epoch_ns, epoch_ns + value), 11 - static_cast<int64_t>(quotient))
        << value;
  }
}
#endif

}  // namespace

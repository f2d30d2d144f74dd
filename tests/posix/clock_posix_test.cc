// The POSIX clock against the C library's own view of the time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/posix/posix.h"

namespace {

time_t realtime_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

int64_t seconds_of_day(const platform::ClockReading& r) {
  return (r.hours * 60 + r.minutes) * 60 + r.seconds;
}

TEST(PosixClock, ReadsTheLocalTimeOfTheZoneInTz) {
  struct Case {
    const char* tz;
    int64_t offset_seconds;  // local time minus UTC
  } cases[] = {
      {"UTC0", 0},
      {"<+0530>-5:30", 5 * 3600 + 30 * 60},
      {"<-0345>3:45", -(3 * 3600 + 45 * 60)},
  };
  const char* saved = getenv("TZ");
  const std::string saved_tz = saved ? saved : "";
  platform::Clock* clock = platform::posix_clock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    // The reading lies between two readings of the same real-time clock,
    // whatever the load. time() would not do: it reads the coarse clock,
    // which can lag a tick behind, across a second's boundary.
    const time_t before = realtime_seconds();
    const platform::ClockReading reading = clock->time_of_day();
    const time_t after = realtime_seconds();
    EXPECT_GE(reading.hundredths, 0);
    EXPECT_LE(reading.hundredths, 99);
    const int64_t day = 86400;
    const int64_t got = seconds_of_day(reading);
    const int64_t low = ((before + c.offset_seconds) % day + day) % day;
    const int64_t span = after - before;
    EXPECT_LE((got - low + day) % day, span)
        << reading.hours << ":" << reading.minutes << ":" << reading.seconds;
  }
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(PosixClock, MonotonicTimeNeverGoesBack) {
  platform::Clock* clock = platform::posix_clock();
  int64_t last = clock->monotonic_ns();
  for (int i = 0; i < 1000; i++) {
    const int64_t now = clock->monotonic_ns();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace

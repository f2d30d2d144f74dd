// The clock: the local time of day of the real-time clock, TZ honoured, and
// the monotonic clock that the tone player times itself by.
#include <time.h>

#include "platform/posix/posix.h"

namespace platform {

namespace {

constexpr long NANOSECONDS_PER_HUNDREDTH = 10'000'000;
constexpr time_t SECONDS_PER_DAY = 86400;

class PosixClock : public Clock {
 public:
  ClockReading time_of_day() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr) {
      // A time the C library cannot convert: the time of day of UTC.
      time_t of_day = ((now.tv_sec % SECONDS_PER_DAY) + SECONDS_PER_DAY) % SECONDS_PER_DAY;
      local.tm_hour = static_cast<int>(of_day / 3600);
      local.tm_min = static_cast<int>(of_day / 60 % 60);
      local.tm_sec = static_cast<int>(of_day % 60);
    }
    // A leap second (with the "right/" zones) reads as the second before it,
    // so that a reading never names a time beyond the end of the day.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    return {local.tm_hour, local.tm_min, seconds,
            static_cast<int>(now.tv_nsec / NANOSECONDS_PER_HUNDREDTH)};
  }

  int64_t monotonic_ns() override { return monotonic_now_ns(); }
};

}  // namespace

Clock* posix_clock() {
  // TZ is read once, before the first reading.
  tzset();
  static PosixClock clock;
  return &clock;
}

}  // namespace platform

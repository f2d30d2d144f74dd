// The clock on Windows: the local time of day (TZ honoured by the system),
// and the performance counter that the tone player times itself by.
#include <windows.h>

#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr int MILLISECONDS_PER_HUNDREDTH = 10;

class Win32Clock : public Clock {
 public:
  Win32Clock() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    frequency_hz_ = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  }

  ClockReading time_of_day() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // A leap second reads as the second before it.
    const int seconds = now.wSecond > 59 ? 59 : now.wSecond;
    return {now.wHour, now.wMinute, seconds, now.wMilliseconds / MILLISECONDS_PER_HUNDREDTH};
  }

  int64_t monotonic_ns() override {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    // Whole seconds and the rest apart, so that the product cannot
    // overflow however long the machine has been up.
    const int64_t ticks = count.QuadPart;
    return ticks / frequency_hz_ * 1'000'000'000 +
           ticks % frequency_hz_ * 1'000'000'000 / frequency_hz_;
  }

 private:
  int64_t frequency_hz_ = 1;
};

}  // namespace

Clock* win32_clock() {
  static Win32Clock clock;
  return &clock;
}

}  // namespace platform

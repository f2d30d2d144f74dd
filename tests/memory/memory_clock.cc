/*
 * Turns virtual time into wall clock readings, unless scripted ones are queued.
 */
#include "memory/memory_machine.h"

namespace memory {

platform::ClockReading MemoryClock::time_of_day() {
  readings++;
  if (!scripted.empty()) {
    platform::ClockReading r = scripted.front();
    scripted.pop_front();
    return r;
  }
  int64_t day = 8'640'000;
  int64_t t = wall_start_hundredths + (now_ns - wall_start_ns) / 10'000'000;
  // Wraps at midnight; the second modulo brings negative values back into the day: -1 becomes
  // 8639999, read as 23:59:59.99.
  t = ((t % day) + day) % day;
  return {static_cast<int>(t / 360000), static_cast<int>(t / 6000 % 60),
          static_cast<int>(t / 100 % 60), static_cast<int>(t % 100)};
}

void MemoryClock::set_time(int hours, int minutes, int seconds, int hundredths) {
  wall_start_hundredths = ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths;
  wall_start_ns = now_ns;
}

}  // namespace memory

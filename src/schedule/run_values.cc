#include "schedule/run_values.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int HUNDREDTHS_PER_SECOND = 100;

int64_t hundredths_of_reading(const platform::ClockReading& reading) {
  return ((static_cast<int64_t>(reading.hours) * 60 + reading.minutes) * 60 + reading.seconds) *
             HUNDREDTHS_PER_SECOND +
         reading.hundredths;
}

}  // namespace

float seconds_of_reading(const platform::ClockReading& reading) {
  // The count is below 2^24, so the quotient in double lies within 2^-53 of
  // the exact one, while a tie of single precision needs 25 significant
  // bits: it can never be met by the double quotient unless the exact one
  // meets it too. Rounding the double to single therefore gives the nearest
  // single to the exact quotient.
  return static_cast<float>(static_cast<double>(hundredths_of_reading(reading)) / 100.0);
}

Text clock_text_of_reading(const platform::ClockReading& reading) {
  int hours = reading.hours;
  int minutes = reading.minutes;
  int seconds = reading.seconds;
  if (reading.hundredths >= 50) seconds++;
  if (seconds >= 60) {
    seconds = 0;
    minutes++;
  }
  if (minutes >= 60) {
    minutes = 0;
    hours++;
  }
  if (hours >= 24) hours = 0;
  char written[16];
  std::snprintf(written, sizeof written, "%02d:%02d:%02d", hours % 100, minutes % 100,
                seconds % 100);
  return Text(written, 8);
}

float time_of_day() { return seconds_of_reading(platform::machine().clock->time_of_day()); }

Text clock_text() { return clock_text_of_reading(platform::machine().clock->time_of_day()); }

float fold_half_day(float v) { return v > HALF_DAY_SECONDS ? HALF_DAY_SECONDS - v : v; }

bool in_window(float now, float start, float end) {
  const float now_magnitude = std::fabs(now);
  return now_magnitude > std::fabs(start) && now_magnitude < std::fabs(end);
}

bool dial_can_open(float start, float end) {
  const float start_magnitude = std::fabs(start);
  return start_magnitude < std::fabs(end) && start_magnitude < HALF_DAY_SECONDS;
}

bool in_day_window(float now, float start, float end) {
  if (start < end) return now > start && now < end;
  if (start > end) return now > start || now < end;
  return false;
}

bool window_open(const RunValues& run) {
  if (dial_can_open(run.start_seconds, run.end_seconds)) {
    return in_window(run.now_seconds, run.start_seconds, run.end_seconds);
  }
  return in_day_window(run.now_of_day, run.start_of_day, run.end_of_day);
}

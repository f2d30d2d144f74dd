#include "schedule/run_start.h"

#include <cmath>
#include <cstdio>

#include "launch/run_end.h"
#include "screen/schedule_screen.h"
#include "screen/text_console.h"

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

RunValues decide_run() {
  const std::string raw_tail = platform::machine().host->command_tail();
  RunValues run{};
  run.fields = cut_fields(normalise_tail(raw_tail));
  // The command is launched with its letters as typed: file names here are
  // case-sensitive, while the screen shows the upper-cased field.
  run.typed_program_text = middle(normalise_tail(raw_tail, false), 19, 12);
  run.start_seconds = seconds_of_day(run.fields.start_text);
  run.end_seconds = seconds_of_day(run.fields.end_text);

  check_break();
  run.start_seconds = fold_half_day(run.start_seconds);

  check_break();
  // The first reading only says which half of the day it is; the value comes
  // from a second reading, so noon or midnight may pass in between.
  const bool after_noon = time_of_day() > HALF_DAY_SECONDS;
  const float second_reading = time_of_day();
  run.now_seconds = after_noon ? HALF_DAY_SECONDS - second_reading : second_reading;

  check_break();
  run.end_seconds = fold_half_day(run.end_seconds);

  check_break();
  run.inside = in_window(run.now_seconds, run.start_seconds, run.end_seconds);
  return run;
}

void run_start() {
  // The first check installs the keyboard hook.
  check_break();
  check_break();
  const RunValues run = decide_run();
  put_line(run.inside ? "ejecutese!" : "FUERA DE HORA");
  schedule_screen(run);
}

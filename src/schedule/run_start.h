// The run's entry: the window test on the half-day scale, the verdict word,
// and the program's two readings of the clock.
#pragma once

#include "platform/machine.h"
#include "schedule/schedule_fields.h"

constexpr float HALF_DAY_SECONDS = 43200.0f;

// Everything the run start decides, fixed for the rest of the run.
struct RunValues {
  ScheduleFields fields;
  Text typed_program_text;  // program_text's columns with letters as typed
  float start_seconds;
  float end_seconds;
  float now_seconds;
  bool inside;
};

// Seconds since midnight of a clock reading, rounded to single precision.
float seconds_of_reading(const platform::ClockReading& reading);
// hh:mm:ss of a clock reading, rounded to the nearest second.
Text clock_text_of_reading(const platform::ClockReading& reading);

// Each makes one reading of the clock of its own.
float time_of_day();
Text clock_text();

float fold_half_day(float v);
bool in_window(float now, float start, float end);

// The run start up to the verdict, with its check points: the fields, the
// three times on the half-day scale and the window test. Writes nothing.
RunValues decide_run();

// The run start: fields, times, verdict word, then the schedule screen.
// Never returns.
[[noreturn]] void run_start();

// What the run decides at its start and what the schedule screen reads back:
// the run's values, the program's two readings of the clock, and the window
// test on the half-day scale. Shared by the entry and the screen.
#pragma once

#include "platform/machine.h"
#include "schedule/schedule_fields.h"

constexpr float HALF_DAY_SECONDS = 43200.0f;

// Everything the run start decides, fixed for the rest of the run.
struct RunValues {
  ScheduleFields fields;
  Text typed_program_text;  // the bytes typed for program_text's columns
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

// A time after noon becomes its seconds past noon, negated: the window test
// compares magnitudes, so both halves of the day fall on one twelve-hour
// dial.
float fold_half_day(float v);
// Whether now lies strictly between start and end on that dial.
bool in_window(float now, float start, float end);

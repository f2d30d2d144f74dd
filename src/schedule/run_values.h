// What the run decides at its start and what the schedule screen reads back:
// the run's values, the program's two readings of the clock, and the window
// test on the half-day scale or, for a window that scale never opens, on the
// 24-hour clock. Shared by the entry and the screen.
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
  // The same three times before the fold: the start and end as read from
  // their fields, the present time as the second reading gave it.
  float start_of_day;
  float end_of_day;
  float now_of_day;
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
// Whether some time of day lies inside the folded window on the dial.
bool dial_can_open(float start, float end);
// Whether now lies strictly inside the window on the 24-hour clock, the
// window crossing midnight when its start is later than its end.
bool in_day_window(float now, float start, float end);
// The verdict on a run's stored values: the dial where it can open the
// window, the 24-hour clock where it never could. A schedule such as
// 23:00:00 to 07:00:00 or 09:00:00 to 17:00:00 then opens as its screen
// says, while those the dial opens (08:00:00 to 11:00:00 in the morning and
// again in the evening) keep the dial.
bool window_open(const RunValues& run);

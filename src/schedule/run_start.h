// The run's entry: the fields, the three times and the window test, then
// the verdict word and the schedule screen.
#pragma once

#include "schedule/run_values.h"

// The run start up to the verdict, with its check points: the fields, the
// three times on the half-day scale and the window test. Writes nothing.
RunValues decide_run();

// The run start: fields, times, verdict word, then the schedule screen.
// Returns at the run's own end.
void run_start();

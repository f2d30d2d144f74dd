// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "schedule/run_start.h"
float seconds_of_reading(const platform::ClockReading&) { std::abort(); }
Text clock_text_of_reading(const platform::ClockReading&) { std::abort(); }
float time_of_day() { std::abort(); }
Text clock_text() { std::abort(); }
float fold_half_day(float) { std::abort(); }
bool in_window(float, float, float) { std::abort(); }
void run_start() { std::abort(); }

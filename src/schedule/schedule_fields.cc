// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "schedule/schedule_fields.h"
Text normalise_tail(const std::string&, bool) { std::abort(); }
Text command_tail() { std::abort(); }
Text leftmost(const Text&, int16_t) { std::abort(); }
Text middle(const Text&, int16_t, int16_t) { std::abort(); }
Text rightmost(const Text&, int16_t) { std::abort(); }
ScheduleFields cut_fields(const Text&) { std::abort(); }
double read_number(const Text&) { std::abort(); }
float seconds_of_day(const Text&) { std::abort(); }

// The schedule screen: the rest of the run after the verdict word. Draws the
// screen, plays the sweep, shows the time and acts on the verdict.
#pragma once

#include "schedule/run_values.h"

// The texts chosen for this program.
extern const Text TITLE_LINE;       // 24 characters, row 1 columns 25 to 48
extern const Text BOARD_TELEPHONE;  // (ddd)-ddd-dddd

// Returns at the run's own end: after the bell, or once the launched command
// is back.
void schedule_screen(const RunValues& run);

// The end of the run, carried out at its top: start-up, and for whichever
// ending was raised (ending.h) its report (the error report, a start-up
// report, "*Break*") and the end sequence that puts the machine back.
// Nothing below the run's top includes this.
#pragma once

#include "launch/ending.h"
#include "platform/errors.h"

// Start-up, before the console is opened: the run's state reset, the
// keyboard service takes the terminal settings.
void start_up();

// The message of an error number, "Unprintable error" when it has none.
using platform::error_message;
const char* start_up_message(StartUpFailure failure);

// Carries out an ending raised in the run: its report, then the end
// sequence, with the closing prompt after a break or an error report. An
// ending raised inside it only finishes it: each item of the end sequence
// runs at most once.
void carry_out_ending(const Ending& ending);

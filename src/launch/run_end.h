// Every ending of the run (normal, break, error report, end signal): the
// error table, the report and the end sequence.
//
// The endings and the console and tones import each other, and that circle
// is inherent: errors are raised everywhere, the console's and the tones'
// included, while the end sequence itself writes the report and the prompt
// on the console and silences the tones. What keeps a failure inside an
// ending from looping is the ending state: once any ending has begun, device
// failures are ignored, a further error only finishes the ending under way,
// and each item of the end sequence runs at most once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"

// Thrown by the end sequence once the machine is put back; main() returns 0
// on it. Nothing else catches it.
struct RunEnded {};

// Start-up, before the console is opened: the run's state reset, the
// keyboard service takes the terminal settings.
void start_up();

// The numbered lines of the run: 0 before line 10, then 10, 20, 30.
void begin_line(int number);
int current_line();

// The message of an error number, "Unprintable error" when it has none.
using platform::error_message;

[[noreturn]] void end_run();
// The error report, then the end sequence with the closing prompt.
[[noreturn]] void fatal_error(int number);

// The reports made before the run can start: the message between two line
// ends, no location and no closing prompt, then the end sequence. No
// platform of this program raises them: a POSIX or Windows process has no
// DOS version to check, no memory arena and no far heap to find corrupt.
// They are kept, with their texts and their tests, as the report the run
// makes should a start-up check ever fail.
enum class StartUpFailure : uint8_t { dos_version, memory_arena, far_heap };
const char* start_up_message(StartUpFailure failure);
[[noreturn]] void start_up_failure(StartUpFailure failure);
// A device failure: fatal_error(number), unless an error is already being
// handled, when it is ignored and this returns.
void device_error(int number);

// The break ending: the type-ahead dropped, "*Break*" at the cursor, then the
// end sequence with the closing prompt. Called by check_break.
[[noreturn]] void break_ending();

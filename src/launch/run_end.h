// Every ending of the run (normal, break, error report, end signal) and the
// keys that interrupt it: the keyboard hook's request flags and check_break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine.h"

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
const char* error_message(int number);

[[noreturn]] void end_run();
// The error report, then the end sequence with the closing prompt.
[[noreturn]] void fatal_error(int number);

// The reports made before the run can start: the message between two line
// ends, no location and no closing prompt, then the end sequence.
enum class StartUpFailure : uint8_t { dos_version, memory_arena, far_heap };
const char* start_up_message(StartUpFailure failure);
[[noreturn]] void start_up_failure(StartUpFailure failure);
// A device failure: fatal_error(number), unless an error is already being
// handled, when it is ignored and this returns.
void device_error(int number);

// The check for keyboard requests at the run's check points.
void check_break();
// The keyboard hook: key events to request flags. Signal-safe. True when
// the key is not the run's and stays as type-ahead.
bool keyboard_hook(platform::Key key);

// Sleeps until deadline_ns on the monotonic clock (none when negative) or a
// key event; an end request ends the run. Waits of the program go through
// here.
void wait_for_event(int64_t deadline_ns);

// Printer echo, toggled by its key: bytes stored on the screen route also go
// to the printer.
bool printer_echo_on();
void echo_to_printer(const uint8_t* bytes, size_t count);

// The keys that interrupt the run: the keyboard hook turns key events into
// request flags, and the run's check points act on them (break, pause,
// printer echo). The waits of the program go through here too, so that an
// end request is seen wherever the run sleeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine.h"

// The request flags cleared, printer echo off, the hook not yet installed.
// Part of start_up().
void reset_break_keys();

// The keyboard hook: key events to request flags. It may run inside a
// signal handler, so it touches only lock-free single-byte atomics, and it
// never ends the run itself: the next check point does. True when the key is
// not the run's and stays as type-ahead.
bool keyboard_hook(platform::Key key);

// A check point. The first one installs the hook. It hands the arrived key
// events to the hook, then acts on every request raised since the last
// check: the printer echo toggled, a pause held here until a key ends it, a
// break reported ("*Break*") and the run ended; an end request ends the run
// without prompt. Main thread only.
void check_break();

// Sleeps until deadline_ns on the monotonic clock (none when negative) or a
// key event; an end request ends the run. Waits of the program go through
// here.
void wait_for_event(int64_t deadline_ns);

// Printer echo, toggled by its key: bytes stored on the screen route also go
// to the printer.
bool printer_echo_on();
void echo_to_printer(const uint8_t* bytes, size_t count);
// The print job is over (the run is ending): echo off for good, so that
// nothing written afterwards starts a new one.
void stop_printer_echo();

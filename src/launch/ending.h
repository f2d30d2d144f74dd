// How the run is ended from wherever it stands: an Ending is raised and
// unwinds to the run's top (run_horalux), which carries it out (run_end.h).
// Kept here, low in the program, is the ending state that stops a failure
// inside an ending from looping.
#pragma once

#include <cstdint>
#include <exception>

// What ends the run.
enum class EndingKind : uint8_t {
  without_prompt,    // the run's own end, or an end request (an end signal)
  error,             // the error report, then the closing prompt
  break_key,         // "*Break*" at the cursor, then the closing prompt
  start_up_failure,  // a report before the run could start, with no prompt
};

// The reports made before the run can start. No platform of this program
// raises them: a POSIX or Windows process has no DOS version to check, no
// memory arena and no far heap to find corrupt. They are kept, with their
// texts and their tests, as the report the run makes should a start-up
// check ever fail.
enum class StartUpFailure : uint8_t { dos_version, memory_arena, far_heap };

// Thrown where the run must end and caught only at its top. Nothing on the
// way up is put back: the end sequence puts back all the run has taken.
struct Ending {
  EndingKind kind = EndingKind::without_prompt;
  int error_number = 0;                                  // error
  StartUpFailure failure = StartUpFailure::dos_version;  // start_up_failure
  const void* return_address = nullptr;                  // error: where it was raised
};

// The numbered lines of the run: 0 before line 10, then 10, 20, 30. The
// error report names the line.
void begin_line(int number);
int current_line();

// The error report, then the end with the closing prompt. Out of line, so
// that the address reported is the return address of the call to it: the
// operation that raised the error.
[[noreturn]] void fatal_error(int number);
// A device failure: fatal_error(number), unless an ending has begun, when it
// is ignored and this returns.
void device_error(int number);
// The end without prompt: the run's own end, or an end request seen at a
// check point.
[[noreturn]] void end_without_prompt();
// The break ending. Raised by check_break.
[[noreturn]] void break_ending();
[[noreturn]] void start_up_failure(StartUpFailure failure);

// The ending of an exception the run did not raise itself, caught at its
// top: the error nearest to what failed. Memory that could not be had
// (std::bad_alloc), or a thread or other resource the system refused for
// lack of it (std::system_error with EAGAIN or ENOMEM, as std::thread
// reports a refused thread), is error 7, "Out of memory", as a launch
// refused for lack of memory is; anything else (another std::system_error,
// any other std::exception) a call refused otherwise, error 5, "Illegal
// function call". The address reported is that of the run's top, where it
// was caught: where it was thrown is not known.
Ending unexpected_ending(const std::exception& raised);

// The ending state, cleared at start-up: no line, no ending begun, no item
// of the end sequence begun.
void reset_ending_state();
// Marks an ending begun. True for the first ending of the run; false for one
// raised while an ending is under way, which then only finishes that one.
bool begin_ending();
bool ending_begun();
// The next of the end sequence's items (0 to count - 1) not yet begun,
// marked begun; -1 once all have begun. However often an ending inside an
// ending asks, each item is handed out once, in order.
int next_end_item(int count);

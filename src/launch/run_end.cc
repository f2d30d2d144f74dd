#include "launch/run_end.h"

#include <atomic>
#include <cstdio>

#include "screen/text_console.h"
#include "screen/tones.h"

namespace {

struct ErrorMessage {
  uint8_t number;
  const char* message;
};

// The errors this program can meet. Any other number is reported as
// "Unprintable error".
constexpr ErrorMessage ERROR_MESSAGES[] = {
    {5, "Illegal function call"}, {6, "Overflow"},          {7, "Out of memory"},
    {13, "Type mismatch"},        {24, "Device timeout"},   {25, "Device fault"},
    {27, "Out of paper"},         {57, "Device I/O error"}, {68, "Device unavailable"},
    {70, "Permission denied"},    {71, "Disk not ready"},   {72, "Disk-media error"},
};
constexpr const char* UNPRINTABLE_ERROR = "Unprintable error";

constexpr const char* START_UP_MESSAGES[] = {
    "Requires DOS 2.10 or later",
    "DOS memory-arena error",
    "Far heap corrupt",
};

// The module name field of the report: always 8 characters.
constexpr const char* MODULE_NAME = "HORALUX ";
static_assert(std::char_traits<char>::length(MODULE_NAME) == 8);

constexpr const char* BREAK_TEXT = "*Break*";
constexpr const char* CLOSING_PROMPT = "Hit any key to return to system";
// The pause before the closing prompt reads its key: a plain countdown, so
// its length follows the processor's speed (a fraction of a millisecond
// here), as it always has.
constexpr int PROMPT_PAUSE_OUTER_STEPS = 200;
constexpr int PROMPT_PAUSE_INNER_STEPS = 1000;

// The request flags. The keyboard service may raise them from a signal
// handler, so they must be lock-free single bytes; check_break takes the
// pending flag in one exchange so that a key arriving during the check is
// never lost.
using Flag = std::atomic<uint8_t>;
static_assert(Flag::is_always_lock_free);
Flag pending_request{0};
Flag break_request{0};
Flag pause_request{0};
Flag echo_request{0};
// Kept by check_break, read by the hook: while paused the keys end the
// pause instead of doing what they usually do.
Flag paused{0};

// The rest belongs to the main thread.
struct RunEndState {
  bool hook_installed;
  bool printer_echo;
  int line;
  // Set once any ending has begun: device failures met from then on are
  // ignored, and a further ending only finishes the one under way.
  bool ending;
  bool with_prompt;
  bool reported;  // an error report has been written
  int end_step;   // the next item of the end sequence
};
RunEndState state{};

[[noreturn]] void end_sequence(bool with_prompt);
void write_report(int number, const void* return_address);

platform::Keyboard& keyboard() { return *platform::machine().keyboard; }

void closing_prompt() {
  report_line_end();
  report_text(CLOSING_PROMPT);
  volatile int countdown = PROMPT_PAUSE_OUTER_STEPS * PROMPT_PAUSE_INNER_STEPS;
  while (countdown > 0) countdown = countdown - 1;
  keyboard().flush_typeahead();
  keyboard().read_key();
  report_line_end();
}

// The print job ends before the closing prompt: a printer that failed is
// reported while the console still shows it, and the wait for a key does
// not hold the printout back. What the end writes from here on is not
// printed. A failure met here is reported once, unless an error report has
// already been made (most likely of the same printer), and brings the
// closing prompt as any report does, except in an ending by signal.
__attribute__((noinline)) void end_printer_job() {
  state.printer_echo = false;
  const int error = platform::machine().host->close_printer();
  if (error == 0 || state.reported) return;
  write_report(error, __builtin_return_address(0));
  if (!keyboard().end_requested()) state.with_prompt = true;
}

// Each item runs at most once, in this order, even when an item ends up in
// a further ending (a report that fails, an end signal during the prompt):
// the inner ending carries on with the items not yet begun.
void run_end_item(int item) {
  switch (item) {
    case 0:
      silence_tones();
      release_tones();
      break;
    case 1:
      end_printer_job();
      break;
    case 2:
      if (state.with_prompt && console().stdin_is_console && console().route == Route::screen) {
        closing_prompt();
      }
      break;
    case 3:
      close_console();
      break;
    case 4:
      keyboard().end_run();
      break;
    default:
      break;
  }
}
constexpr int END_ITEMS = 5;

[[noreturn]] void end_sequence(bool with_prompt) {
  if (!state.ending) {
    state.ending = true;
    state.with_prompt = with_prompt;
  }
  while (state.end_step < END_ITEMS) run_end_item(state.end_step++);
  throw RunEnded{};
}

void write_report(int number, const void* return_address) {
  state.reported = true;
  report_line_end();
  report_text(error_message(number));
  Text location = " in ";
  if (state.line > 0) {
    location += "line " + std::to_string(state.line) + " of ";
  } else {
    location += "No line number in ";
  }
  location += "module ";
  location += MODULE_NAME;
  location += " at address ";
  location += platform::machine().host->code_location(return_address);
  report_text(location);
  report_line_end();
}

[[noreturn]] void report_error(int number, const void* return_address) {
  if (state.ending) end_sequence(false);
  state.ending = true;
  state.with_prompt = true;
  write_report(number, return_address);
  end_sequence(true);
}

[[noreturn]] void break_ending() {
  state.ending = true;
  state.with_prompt = true;
  keyboard().flush_typeahead();
  report_text(BREAK_TEXT);
  end_sequence(true);
}

}  // namespace

void start_up() {
  pending_request = 0;
  break_request = 0;
  pause_request = 0;
  echo_request = 0;
  paused = 0;
  state = RunEndState{};
  init_tones();
  keyboard().start_run();
}

void begin_line(int number) { state.line = number; }
int current_line() { return state.line; }

const char* error_message(int number) {
  for (const ErrorMessage& e : ERROR_MESSAGES) {
    if (e.number == number) return e.message;
  }
  return UNPRINTABLE_ERROR;
}

const char* start_up_message(StartUpFailure failure) {
  return START_UP_MESSAGES[static_cast<int>(failure)];
}

void end_run() { end_sequence(false); }

// Kept out of line so that the address reported is that of the operation
// that raised the error.
__attribute__((noinline)) void fatal_error(int number) {
  report_error(number, __builtin_return_address(0));
}

__attribute__((noinline)) void device_error(int number) {
  if (state.ending) return;
  report_error(number, __builtin_return_address(0));
}

void start_up_failure(StartUpFailure failure) {
  if (state.ending) end_sequence(false);
  state.ending = true;
  state.with_prompt = false;
  report_line_end();
  report_text(start_up_message(failure));
  report_line_end();
  end_sequence(false);
}

bool keyboard_hook(platform::Key key) {
  switch (key) {
    case platform::Key::echo_key:
      echo_request = 1;
      pending_request = 1;
      return false;
    case platform::Key::pause_key:
      if (!paused) {
        pause_request = 1;
        pending_request = 1;
      }
      return false;
    case platform::Key::break_key:
      if (paused) {
        pause_request = 1;
      } else {
        break_request = 1;
      }
      pending_request = 1;
      return false;
    case platform::Key::other:
      if (!paused) return true;
      pause_request = 1;
      pending_request = 1;
      return false;
  }
  return true;
}

void check_break() {
  platform::Keyboard& kb = keyboard();
  if (!state.hook_installed) {
    kb.install_hook(keyboard_hook);
    state.hook_installed = true;
  }
  kb.poll();
  if (kb.end_requested()) end_sequence(false);
  bool broke = false;
  for (;;) {
    if (pending_request.exchange(0)) {
      if (echo_request) {
        echo_request = 0;
        pending_request = 1;
        state.printer_echo = !state.printer_echo;
        continue;
      }
      if (pause_request) {
        pause_request = 0;
        pending_request = 1;
        paused = paused ? 0 : 1;
        continue;
      }
      if (break_request) {
        break_request = 0;
        pending_request = 1;
        broke = true;
        paused = 0;
      }
    }
    if (!paused) break;
    // Halted until a key ends the pause: the keyboard wakes us, nothing
    // spins meanwhile.
    kb.wait(-1);
    if (kb.end_requested()) end_sequence(false);
  }
  if (broke) break_ending();
}

void wait_for_event(int64_t deadline_ns) {
  platform::Keyboard& kb = keyboard();
  if (!kb.end_requested()) kb.wait(deadline_ns);
  if (kb.end_requested()) end_sequence(false);
}

bool printer_echo_on() { return state.printer_echo; }

void echo_to_printer(const uint8_t* bytes, size_t count) {
  int error = platform::machine().host->write_printer(bytes, count);
  if (error != 0) device_error(error);
}

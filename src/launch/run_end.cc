#include "launch/run_end.h"

#include <cstdio>
#include <exception>

#include "launch/break_keys.h"
#include "platform/machine.h"
#include "screen/text_console.h"
#include "screen/tones.h"

namespace {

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

// The main thread's alone; the ending state itself is kept in ending.cc.
struct RunEndState {
  bool with_prompt;
  bool reported;  // an error report has been written
};
RunEndState state{};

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
  stop_printer_echo();
  const int error = platform::machine().host->close_printer();
  if (error == 0 || state.reported) return;
  write_report(error, __builtin_return_address(0));
  if (!keyboard().end_requested()) state.with_prompt = true;
}

// Each item runs at most once, in this order, even when an item ends up in
// a further ending (a report that fails, an end signal during the prompt):
// the end carries on with the items not yet begun.
void run_end_item(int item) {
  switch (item) {
    case 0:
      release_tones();
      break;
    case 1:
      end_printer_job();
      break;
    case 2:
      if (state.with_prompt && console().stdin_is_console &&
          console().route != Route::standard_output) {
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

void write_report(int number, const void* return_address) {
  state.reported = true;
  report_line_end();
  report_text(platform::error_message(number));
  Text location = " in ";
  if (current_line() > 0) {
    location += "line " + std::to_string(current_line()) + " of ";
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

// What an ending writes before the end sequence, and whether the closing
// prompt follows.
void open_ending(const Ending& ending) {
  switch (ending.kind) {
    case EndingKind::without_prompt:
      state.with_prompt = false;
      break;
    case EndingKind::error:
      state.with_prompt = true;
      write_report(ending.error_number, ending.return_address);
      break;
    case EndingKind::break_key:
      state.with_prompt = true;
      keyboard().flush_typeahead();
      report_text(BREAK_TEXT);
      break;
    case EndingKind::start_up_failure:
      state.with_prompt = false;
      report_line_end();
      report_text(start_up_message(ending.failure));
      report_line_end();
      break;
  }
}

}  // namespace

void start_up() {
  reset_break_keys();
  reset_ending_state();
  state = RunEndState{};
  init_tones();
  keyboard().start_run();
}

const char* start_up_message(StartUpFailure failure) {
  return START_UP_MESSAGES[static_cast<int>(failure)];
}

void carry_out_ending(const Ending& ending) {
  // An ending raised inside this one (an error in a report, an end signal
  // during the prompt) lands in one of the catches below and only finishes
  // it: no second report, the end sequence on from the item not yet begun.
  // Device failures met meanwhile are ignored where they happen, and so is
  // an exception the run did not raise (memory refused for the report).
  if (begin_ending()) {
    try {
      open_ending(ending);
    } catch (const Ending&) {
    } catch (const std::exception&) {
    }
  }
  for (;;) {
    try {
      for (int item = next_end_item(END_ITEMS); item >= 0; item = next_end_item(END_ITEMS)) {
        run_end_item(item);
      }
      return;
    } catch (const Ending&) {
    } catch (const std::exception&) {
    }
  }
}

#include "schedule/run_start.h"

#include "launch/break_keys.h"
#include "screen/schedule_screen.h"
#include "screen/text_console.h"

RunValues decide_run() {
  const std::string raw_tail = platform::machine().host->command_tail();
  RunValues run{};
  run.fields = cut_fields(normalise_tail(raw_tail));
  // The command is launched with its letters as typed: file names here are
  // case-sensitive, while the screen shows the upper-cased field.
  run.typed_program_text =
      typed_text_of_columns(raw_tail, platform::machine().host->typed_columns(), 19, 12);
  run.start_seconds = seconds_of_day(run.fields.start_text);
  run.end_seconds = seconds_of_day(run.fields.end_text);
  run.start_of_day = run.start_seconds;
  run.end_of_day = run.end_seconds;

  check_break();
  run.start_seconds = fold_half_day(run.start_seconds);

  check_break();
  // The first reading only says which half of the day it is; the value comes
  // from a second reading, so noon or midnight may pass in between.
  const bool after_noon = time_of_day() > HALF_DAY_SECONDS;
  const float second_reading = time_of_day();
  run.now_of_day = second_reading;
  run.now_seconds = after_noon ? HALF_DAY_SECONDS - second_reading : second_reading;

  check_break();
  run.end_seconds = fold_half_day(run.end_seconds);

  check_break();
  run.inside = window_open(run);
  return run;
}

void run_start() {
  // The first check installs the keyboard hook.
  check_break();
  check_break();
  const RunValues run = decide_run();
  put_line(run.inside ? "ejecutese!" : "FUERA DE HORA");
  schedule_screen(run);
}

#include "screen/schedule_screen.h"

#include "launch/break_keys.h"
#include "launch/ending.h"
#include "launch/launch.h"
#include "screen/text_console.h"
#include "screen/tones.h"

const Text TITLE_LINE = "HORALUX: Control horario";
const Text BOARD_TELEPHONE = "(555)-555-0142";  // a number kept for fiction

namespace {

constexpr int YELLOW = 14;
constexpr int BLUE = 1;

// The texts are code page 437 bytes: 0xA1 is í, 0xA2 is ó.
const Text BOARD_LINE = "Ovra BBS " + BOARD_TELEPHONE +
                        " Todos los d\xA1"
                        "as de 23 a 7 horas";
const Text PROGRAM_HEAD = " EL PROGRAMA ";
const Text PROGRAM_TAIL = " SE EJECUTA EN EL HORARIO";
const Text WINDOW_HEAD = "      DE ";
const Text WINDOW_MIDDLE = " A  ";
const Text WINDOW_TAIL = " HORAS";
const Text TIME_LABEL = "Hora Actual: ";
const Text FIRST_NOTICE = Text(28, ' ') + "Fuera de horario, ";
const Text SECOND_NOTICE = Text(22, ' ') + "Abortando la ejecuci\xA2n...";
const Text LOADING_LINE = "Cargando el programa...";

// Between the current time and the second window test the run passes
// eleven check points in a row: every line of the run begins with one, and
// eleven lines lie there. They are the last chances a break or pause key
// has before the verdict is acted on, so the count is kept as the run has
// always had it; with nothing pending each costs about 11 ns
// (bench/check_break_bench.cc).
constexpr int CHECKS_AFTER_TIME = 11;

}  // namespace

void schedule_screen(const RunValues& run) {
  check_break();
  set_colour(YELLOW, BLUE);
  check_break();
  clear_screen();
  check_break();
  locate(1, 25);
  put_line(TITLE_LINE);
  check_break();
  locate(2, 10);
  put_line(BOARD_LINE);

  check_break();
  locate(5, 15);
  check_break();
  put_text(PROGRAM_HEAD);
  put_text(run.fields.program_text);
  put_line(PROGRAM_TAIL);

  check_break();
  locate(7, 15);
  check_break();
  put_text(WINDOW_HEAD);
  put_text(run.fields.start_text);
  put_text(WINDOW_MIDDLE);
  put_text(run.fields.end_text);
  put_line(WINDOW_TAIL);

  tone_sweep();

  begin_line(10);
  check_break();
  locate(10, 25);
  check_break();
  put_text(TIME_LABEL);
  put_line(clock_text());

  for (int i = 0; i < CHECKS_AFTER_TIME; i++) check_break();
  begin_line(20);
  check_break();
  if (!window_open(run)) {
    // Once the notice has begun no check point follows: a break key now
    // no longer stops the run.
    locate(17, 1);
    put_line(FIRST_NOTICE);
    put_line(SECOND_NOTICE);
    beep();
    return;
  }

  begin_line(30);
  check_break();
  clear_screen();
  put_line(LOADING_LINE);
  check_break();
  launch_program(run.fields.program_text, run.typed_program_text);
}

#include "horalux.h"

#include "launch/run_end.h"
#include "schedule/run_start.h"
#include "screen/text_console.h"

int run_horalux() {
  // Every ending raised in the run unwinds to here; the run's own end is its
  // return. Either way the end is carried out here, and only here.
  Ending ending;
  try {
    start_up();
    open_console();
    run_start();
  } catch (const Ending& raised) {
    ending = raised;
  }
  carry_out_ending(ending);
  return 0;
}

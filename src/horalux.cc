#include "horalux.h"

#include <exception>

#include "launch/run_end.h"
#include "schedule/run_start.h"
#include "screen/text_console.h"

int run_horalux() {
  // Every ending raised in the run unwinds to here; the run's own end is its
  // return. Either way the end is carried out here, and only here. An
  // exception the run did not raise (memory or a thread refused) ends it
  // here too, as the error nearest to it.
  Ending ending;
  try {
    start_up();
    open_console();
    run_start();
  } catch (const Ending& raised) {
    ending = raised;
  } catch (const std::exception& raised) {
    ending = unexpected_ending(raised);
  }
  carry_out_ending(ending);
  return 0;
}

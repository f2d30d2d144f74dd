#include "horalux.h"

#include "launch/run_end.h"
#include "schedule/run_start.h"
#include "screen/text_console.h"

int run_horalux() {
  try {
    start_up();
    open_console();
    run_start();
  } catch (const RunEnded&) {
  }
  return 0;
}

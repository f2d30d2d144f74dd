// An in-memory machine with the run started and the console on standard
// output, so that whatever the run writes, error reports included, lands in
// host.out.
#pragma once

#include "launch/run_end.h"
#include "memory/memory_machine.h"
#include "screen/text_console.h"

namespace memory {

struct RunningMachine {
  RunningMachine() {
    m.host.stdout_console = false;
    m.host.stdin_console = false;
    start_up();
    open_console();
  }
  MemoryMachine m;
};

}  // namespace memory

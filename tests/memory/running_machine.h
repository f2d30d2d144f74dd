// An in-memory machine with the run started and the console on standard
// output, so that whatever the run writes, error reports included, lands in
// host.out; and ends_run, which runs a piece of the run as its top does.
#pragma once

#include <functional>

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

// Runs body as the run's top does: an ending raised in it is carried out
// (its report, the end sequence). True when the body ended the run.
bool ends_run(const std::function<void()>& body);

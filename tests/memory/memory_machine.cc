/*
 * Installs the machine on construction and leaves a null one on destruction.
 */
#include "memory/memory_machine.h"

namespace memory {

MemoryMachine::MemoryMachine() : machine{&clock, &display, &keyboard, &speaker, &host} {
  platform::set_machine(&machine);
}

MemoryMachine::~MemoryMachine() { platform::set_machine(nullptr); }

}  // namespace memory

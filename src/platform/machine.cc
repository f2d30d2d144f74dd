#include "platform/machine.h"

namespace platform {

namespace {
Machine* current = nullptr;
}

Machine& machine() { return *current; }
void set_machine(Machine* m) { current = m; }

}  // namespace platform

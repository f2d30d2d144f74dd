#include "platform/machine.h"

namespace platform {

namespace {
Machine* current = nullptr;
}

Machine& machine() { return *current; }
void set_machine(Machine* m) { current = m; }

std::string join_command_tail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (const std::string& argument : arguments) {
    tail += ' ';
    tail += argument;
  }
  if (tail.size() > MAX_TAIL_BYTES) tail.resize(MAX_TAIL_BYTES);
  return tail;
}

}  // namespace platform

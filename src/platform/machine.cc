/*
 * Keeps the pointer to the machine in use and joins arguments into a command tail.
 */
#include "platform/machine.h"

namespace platform {

namespace {
Machine* current = nullptr;
}

// Needs an earlier set_machine with a non-null pointer; current starts null.
Machine& machine() { return *current; }
void set_machine(Machine* m) { current = m; }

TypedCharacters join_command_tail(const std::vector<std::string>& arguments,
                                  CharacterDecoder decode_other) {
  std::string joined;
  for (const std::string& argument : arguments) {
    // Arguments a and b give " a b"; none give an empty string.
    joined += ' ';
    joined += argument;
  }
  return read_typed_characters(joined, MAX_TAIL_BYTES, decode_other);
}

}  // namespace platform

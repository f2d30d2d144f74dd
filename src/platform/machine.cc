/*
 * Keeps the one current machine pointer, and formats arguments and code offsets as text.
 */
#include "platform/machine.h"

#include <cstdio>

namespace platform {

namespace {
Machine* current = nullptr;
}

// set_machine must have stored a non-null pointer first.
Machine& machine() { return *current; }
void set_machine(Machine* m) { current = m; }

TypedCharacters join_command_tail(const std::vector<std::string>& arguments,
                                  CharacterDecoder decode_other) {
  std::string joined;
  for (const std::string& argument : arguments) {
    // The space leads: A and B give " A B".
    joined += ' ';
    joined += argument;
  }
  return read_typed_characters(joined, MAX_TAIL_BYTES, decode_other);
}

std::string code_location_text(uint64_t offset) {
  char text[16];
  // Offset 0x12345 gives 0001:2345; bits above the low 32 are dropped.
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>((offset >> 16) & 0xFFFF),
                static_cast<unsigned>(offset & 0xFFFF));
  return text;
}

}  // namespace platform

/*
 * Stands in for the process: output and interpreter runs are recorded, and results are whatever
 * the test has set.
 */
#include "memory/memory_machine.h"
#include "platform/cp437.h"

namespace memory {

int MemoryHost::write_stdout(const uint8_t* bytes, size_t count) {
  // A failing write leaves out unchanged.
  if (stdout_error) return stdout_error;
  out.append(reinterpret_cast<const char*>(bytes), count);
  return 0;
}

int MemoryHost::write_printer(const uint8_t* bytes, size_t count) {
  if (printer_error) return printer_error;
  printed.append(reinterpret_cast<const char*>(bytes), count);
  return 0;
}

int MemoryHost::run_interpreter(const std::string& interpreter, const std::string& command_line) {
  // Recorded before while_running is called, so that callback already finds its run in runs.
  runs.push_back({interpreter, command_line});
  if (while_running) while_running();
  return run_result;
}

void MemoryHost::set_arguments(const std::vector<std::string>& words) {
  platform::TypedCharacters characters = platform::join_command_tail(words);
  tail = characters.cp437;
  typed = characters.typed;
}

std::vector<std::string> MemoryHost::typed_columns() {
  // Differing sizes mean typed does not belong to this tail, as when a test sets tail alone.
  if (typed.size() == tail.size()) return typed;
  std::vector<std::string> bytes;
  for (char byte : tail) bytes.emplace_back(1, byte);
  return bytes;
}

}  // namespace memory

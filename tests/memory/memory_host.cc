#include "memory/memory_machine.h"

namespace memory {

int MemoryHost::write_stdout(const uint8_t* bytes, size_t count) {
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
  runs.push_back({interpreter, command_line});
  if (while_running) while_running();
  return run_result;
}

void MemoryHost::set_arguments(const std::vector<std::string>& words) {
  tail = platform::join_command_tail(words);
}

}  // namespace memory

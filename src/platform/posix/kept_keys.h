// The keys the run read and did not take, kept for the command or the
// shell that reads the terminal next and given back into its input as if
// typed (TIOCSTI). Private to the POSIX side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class KeySettings;

// Whether the kernel puts bytes into fd's input as if typed (TIOCSTI).
// Refused (Linux with dev.tty.legacy_tiocsti = 0 to a user who is not root,
// or into a terminal that is not the process's own), or absent (OpenBSD):
// false.
bool can_type_into(int fd);
// Bytes put into the terminal's input, as if typed: echoed as the settings
// in place echo them, or not at all (a line-editing shell shows them as it
// reads them, and the kernel's echo would show them once more). Where the
// kernel refuses TIOCSTI they are lost.
void type_into(int fd, std::string_view bytes, bool echoed = false);

class KeptKeys {
 public:
  // Keys read and kept: as much as a terminal's input queue holds (4,095
  // bytes on Linux).
  static constexpr size_t MOST_BYTES = 4096;

  void keep(uint8_t byte) {
    if (keys_.size() < MOST_BYTES) keys_ += static_cast<char>(byte);
  }
  // Given back into standard input (terminal.h, give_back_keys()), but for
  // the keys the settings put back give a meaning of their own.
  void give_back(bool echoed, const KeySettings& settings);
  void clear() { keys_.clear(); }

 private:
  std::string keys_;
};

}  // namespace platform

// The machine main() runs on in a POSIX build.
#include "platform/posix/posix.h"

namespace platform {

Machine native_machine(int argc, char** argv) { return posix_machine(argc, argv); }

std::string native_command_line(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; i++) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

bool native_slash_help() { return false; }

void end_native_process(int status) { end_posix_process(status); }

}  // namespace platform

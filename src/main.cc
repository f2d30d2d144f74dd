// horalux: runs a command only inside a daily time window.
#include <cstdio>

#include "about.h"
#include "horalux.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  // Asked before any part of the machine is made: the usage and the version
  // touch neither the terminal nor the sound.
  const bool slash_help = platform::native_slash_help();
  if (About about = about_asked(platform::native_command_line(argc, argv), slash_help);
      about != About::none) {
    const std::string text = about_text(about, slash_help);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  platform::Machine machine = platform::native_machine(argc, argv);
  platform::set_machine(&machine);
  platform::end_native_process(run_horalux());
}

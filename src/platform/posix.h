// The POSIX side of the machine: one service a file (clock_posix.cc,
// display_posix.cc, keyboard_posix.cc, speaker_posix.cc, host_posix.cc).
// Each returns the process's single instance.
#pragma once

#include "platform/machine.h"

namespace platform {

Clock* posix_clock();
// The terminal that standard output is, else /dev/tty, else none.
Display* posix_display();
// Standard input's terminal; Ctrl+Z suspends and resumes display.
Keyboard* posix_keyboard(Display* display);
Speaker* posix_speaker();
Host* posix_host(int argc, char** argv);

Machine posix_machine(int argc, char** argv);

}  // namespace platform

// The POSIX side of the machine: one service a file (clock.cc,
// display.cc, keyboard.cc, sound_process.cc, host.cc).
// Each returns the process's single instance. io.cc holds what they
// share: the monotonic clock and the write of a whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace platform {

// The monotonic clock of every POSIX part: the tone queue's time base, the
// keyboard's and the speaker's deadlines, the display's timeouts.
int64_t monotonic_now_ns();

// Writes all of count bytes, through EINTR and short writes; a non-blocking
// descriptor left to us by someone else is waited on rather than given up.
// 0, or the errno of the failure. The host turns a failure into an error
// number; the display drops it, so that the run goes on without a picture
// rather than stop.
int write_all(int fd, const uint8_t* bytes, size_t count);
int write_all(int fd, const std::string& bytes);

Clock* posix_clock();
// The terminal that standard output is, else /dev/tty, else none.
Display* posix_display();
// Standard input's terminal; Ctrl+Z suspends and resumes display.
Keyboard* posix_keyboard(Display* display);
// The sound played by a process of its own (sound_process.cc), and only
// where something could sound.
Speaker* posix_speaker();
// The audio stack of this process, if it has one (a tool's playing
// speaker), shut down as far as it lets itself; false when its threads are
// left running (a device still open, or one that blocks).
bool shut_down_speaker();
Host* posix_host(int argc, char** argv);

Machine posix_machine(int argc, char** argv);

// The end of the process, with status. When the audio stack is left
// running, the process ends at once (_exit): the destructors of the C++
// runtime and of the libraries would tear down the state its threads are
// using, and a thread caught in them aborts the process instead of letting
// it end with its status.
[[noreturn]] void end_posix_process(int status);

}  // namespace platform

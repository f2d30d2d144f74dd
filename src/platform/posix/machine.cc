#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"
#include "platform/posix/speaker.h"

namespace platform {

namespace {

// A standard stream closed when the process starts (`horalux ... >&-`) is
// opened on /dev/null, before any service opens a file of its own. Otherwise
// the first descriptor the run opens (the terminal, the keyboard's wake-up
// pipe) takes its number: the texts meant for standard output would be
// drawn on the terminal or written into that pipe, and a launched command
// would inherit it.
void fill_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

}  // namespace

Machine posix_machine(int argc, char** argv) {
  // Before any service touches a signal: what the launched command and the
  // spooler start with.
  record_start_signals();
  fill_closed_standard_streams();
  // One terminal, drawn on by the display and read by the keyboard.
  Terminal* terminal = posix_terminal();
  Display* display = posix_display(terminal);
  // The released sound processes are reaped as they end.
  static ChildReaper reaper;
  return Machine{posix_clock(), display, posix_keyboard(terminal, display), posix_speaker(&reaper),
                 posix_host(argc, argv)};
}

void end_posix_process(int status, PlayingSpeaker* playing) {
  // Every text of the run went out through write(2), and the terminal was
  // put back by the end sequence: nothing is lost by skipping the exit's
  // own work.
  if (playing != nullptr && !playing->shut_down()) ::_exit(status);
  std::exit(status);
}

}  // namespace platform

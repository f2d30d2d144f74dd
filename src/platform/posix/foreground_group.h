// The run's own process group, the terminal's foreground while the run owns
// the keys. The line discipline signals the whole foreground group: with
// the run alone in it, Ctrl+C, Ctrl+P and Ctrl+Z reach the run and nothing
// around it (a batch file's shell, a pipeline's partner). The caller's
// group, the one the shell made the foreground, is put back around a
// launched command, at a stop and at every ending; a crash puts it back
// from the crash handler. Owned by the keyboard; private to the POSIX side.
#pragma once

#include <sys/types.h>

namespace platform {

class ForegroundGroup {
 public:
  // The run moved into a group of its own and that group made the
  // foreground of the terminal fd, which the caller's group has now. False,
  // with everything left as it was, where the caller's group is not the
  // foreground or the move is refused.
  bool take(int fd);
  // The caller's group the terminal's foreground again, with the run back
  // in it (so that the shell's fg and bg reach the run with its job).
  void give_back();
  bool taken() const { return taken_; }
  // Continues what was stopped in the run's own group with the run (a
  // sound process): the shell continues the caller's group only.
  void continue_own() const;

 private:
  bool join_own_group();
  bool join_new_held_group();

  int fd_ = -1;
  pid_t caller_ = -1;
  pid_t own_ = -1;
  bool taken_ = false;
};

// Whether a process group other than the caller's, and alive, has the
// terminal fd: the shell's, once it has sent the run's job to the
// background (bg).
bool foreground_elsewhere(int fd);

}  // namespace platform

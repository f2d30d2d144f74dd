// The run's own process group: made, put in the terminal's foreground and
// left again.
#include "platform/posix/foreground_group.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/signals.h"

namespace platform {

bool ForegroundGroup::take(int fd) {
  if (taken_) return true;
  const pid_t caller = ::getpgrp();
  if (::tcgetpgrp(fd) != caller) return false;
  caller_ = caller;
  if (!join_own_group()) return false;
  arm_crash_group(caller_);
  // In a group of our own, we are in the background until the call goes
  // through.
  TtouIgnored ttou;
  if (::tcsetpgrp(fd, ::getpgrp()) != 0) {
    ::setpgid(0, caller_);
    arm_crash_group(-1);
    return false;
  }
  fd_ = fd;
  taken_ = true;
  return true;
}

// The group held the last time, where something of ours still keeps it (a
// sound process), else a new one. A process makes a group of its own only
// when it does not lead the one it is in; a run that leads its job's group
// (an interactive shell's `horalux | tee`) joins one made by a child.
bool ForegroundGroup::join_own_group() {
  if (own_ > 0 && ::setpgid(0, own_) == 0) return true;
  if (::getpid() != caller_) {
    if (::setpgid(0, 0) != 0) return false;
    own_ = ::getpid();
    return true;
  }
  return join_new_held_group();
}

// The child leads a new group only until we are in it too; the group then
// lives on with us. It waits for the end of a pipe, with every signal
// held, and ends.
bool ForegroundGroup::join_new_held_group() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[1]);
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ready[0]);
  const bool joined = child > 0 && ::setpgid(child, child) == 0 && ::setpgid(0, child) == 0;
  ::close(ready[1]);
  while (child > 0 && ::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (joined) own_ = child;
  return joined;
}

void ForegroundGroup::give_back() {
  if (!taken_) return;
  taken_ = false;
  TtouIgnored ttou;
  // Back in the caller's group first: a group the run led alone has gone
  // with it, and comes back so. A caller's group whose processes have all
  // ended is gone for good, and the terminal is left as it is.
  ::setpgid(0, caller_);
  ::tcsetpgrp(fd_, caller_);
  arm_crash_group(-1);
}

void ForegroundGroup::continue_own() const {
  if (own_ > 0) ::kill(-own_, SIGCONT);
}

bool foreground_elsewhere(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground <= 0 || foreground == ::getpgrp()) return false;
  return ::kill(-foreground, 0) == 0 || errno == EPERM;
}

}  // namespace platform

// The echo of the display's terminal, quieted while the run draws.
#include "platform/posix/echo_quieting.h"

#include <errno.h>
#include <unistd.h>

#include "platform/posix/signals.h"

namespace platform {

void EchoQuieting::quiet() {
  if (quieted_ || fd_ < 0 || !::isatty(fd_)) return;
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground < 0 || foreground != ::getpgrp()) return;
  if (::tcgetattr(fd_, &found_) != 0) return;
  termios quiet = found_;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  arm_crash_display_settings(fd_, &found_);
  if (::tcsetattr(fd_, TCSANOW, &quiet) == 0) {
    quieted_ = true;
  } else {
    arm_crash_display_settings(fd_, nullptr);
  }
}

void EchoQuieting::restore() {
  if (!quieted_) return;
  quieted_ = false;
  // Put back even from the background (a run sent there with bg), where
  // the terminal would stop us for it.
  TtouIgnored ttou;
  while (::tcsetattr(fd_, TCSANOW, &found_) != 0 && errno == EINTR) {
  }
  arm_crash_display_settings(fd_, nullptr);
}

}  // namespace platform

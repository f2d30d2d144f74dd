// The echo of the display's terminal quieted where standard input is
// another terminal (or none): keys typed on it must not be echoed onto the
// screen while the run draws. Its settings as found are put back at
// restore(), and armed for a crash to put back meanwhile. Private to the
// POSIX side.
#pragma once

#include <termios.h>

namespace platform {

class EchoQuieting {
 public:
  // fd: the display's terminal (negative: none); it stays open.
  explicit EchoQuieting(int fd) : fd_(fd) {}

  // The echo off, unless it is already, fd is no terminal, or the run is
  // not its foreground job (a run in the background leaves it alone).
  void quiet();
  // The settings found put back, even from the background.
  void restore();

 private:
  int fd_;
  bool quieted_ = false;
  termios found_{};
};

}  // namespace platform

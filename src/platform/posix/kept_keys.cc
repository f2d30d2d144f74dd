// The keys kept for whoever reads the terminal next, and their giving back.
#include "platform/posix/kept_keys.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/key_settings.h"
#include "platform/posix/signals.h"

namespace platform {

namespace {

std::string without_control_characters(std::string_view keys, const KeySettings& settings) {
  std::string kept;
  for (char c : keys) {
    if (!settings.is_control_character(static_cast<uint8_t>(c))) kept += c;
  }
  return kept;
}

}  // namespace

// Tried without putting any byte in: Linux looks at whether it may before
// it reads the byte, and a byte it cannot read fails with EFAULT.
bool can_type_into(int fd) {
#ifdef TIOCSTI
  return ::ioctl(fd, TIOCSTI, static_cast<char*>(nullptr)) != 0 && errno == EFAULT;
#else
  (void)fd;
  return false;
#endif
}

void type_into(int fd, std::string_view bytes, bool echoed) {
#ifdef TIOCSTI
  termios settings{};
  if (bytes.empty() || ::tcgetattr(fd, &settings) != 0) return;
  termios silent = settings;
  silent.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  TtouIgnored ttou;
  const bool changed = !echoed && (settings.c_lflag & (ECHO | ECHONL)) != 0 &&
                       ::tcsetattr(fd, TCSANOW, &silent) == 0;
  for (char c : bytes) {
    if (::ioctl(fd, TIOCSTI, &c) != 0) break;
  }
  if (changed) ::tcsetattr(fd, TCSANOW, &settings);
#else
  (void)fd;
  (void)bytes;
  (void)echoed;
#endif
}

// The keys the run read and did not take go back into the terminal's
// input, for the command or the shell that reads it next, ahead of those
// still waiting there: TIOCSTI puts bytes at the end of the input, so the
// waiting ones are read and put back after. Echoed, the waiting ones go
// back too, so that all show, once, as they go in; otherwise they go back
// only behind keys read. Where the kernel refuses TIOCSTI, the keys read
// are lost and those waiting are left where they are, unechoed. Called with
// the user's settings in place.
void KeptKeys::give_back(bool echoed, const KeySettings& settings) {
  std::string keys = without_control_characters(keys_, settings);
  keys_.clear();
  termios user{};
  if ((keys.empty() && !echoed) || !can_type_into(STDIN_FILENO) ||
      ::tcgetattr(STDIN_FILENO, &user) != 0) {
    return;
  }
  const termios quiet = reading_mode_of(user);
  TtouIgnored ttou;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return;
  std::string waiting;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      waiting.append(buffer, static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &user);
  type_into(STDIN_FILENO, keys + without_control_characters(waiting, settings), echoed);
}

}  // namespace platform

// The settings of standard input's terminal, and the run's mode made of
// them.
#include "platform/posix/key_settings.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/posix/signals.h"

namespace platform {

namespace {

// Another process's write to the terminal holds it for the time the kernel
// takes to copy it in: microseconds, or as long as the terminal's reader
// takes to make room, which a stop of output cannot be told from anyway.
constexpr int OTHER_WRITE_PATIENCE_MS = 10;

// The editing characters that act on the screen rather than on the line
// typed: the screen is the run's while it draws. Where the system has
// them, the discard of output (BSD's Ctrl+O), the status line (Ctrl+T)
// and the reprint of the line (Ctrl+R) are off.
void keep_screen_from_editing_keys(termios& mode) {
#ifdef VDISCARD
  mode.c_cc[VDISCARD] = _POSIX_VDISABLE;
#endif
#ifdef VSTATUS
  mode.c_cc[VSTATUS] = _POSIX_VDISABLE;
#endif
#ifdef VREPRINT
  mode.c_cc[VREPRINT] = _POSIX_VDISABLE;
#endif
  (void)mode;
}

// The run's mode, made from the settings the user has: keys not echoed,
// Ctrl+C as the interrupt and Ctrl+Z as the suspend character. With
// line_keys, Ctrl+P is the quit character and Ctrl+S stops output, so that
// the line discipline carries every key of the run and the others wait in
// the terminal's input for whoever reads it next; Ctrl+Q is no start
// character, and any key starts output again (a write caught between a
// Ctrl+S and the run's look at it never waits for ever). Otherwise flow
// control is off and Ctrl+S and Ctrl+P come as bytes. With editing, the
// keys typed are edited as the user's settings edit them (a Backspace
// erases); without, reads never block and take every byte as it comes.
termios run_mode_of(const termios& user, bool line_keys, bool editing) {
  termios mode = user;
  // TOSTOP off: the run's partners in a pipeline, in the background while
  // the run is the terminal's foreground, write to it as they would have.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | TOSTOP);
  // NOFLSH: an interrupt must not throw away output on its way to the
  // terminal, which could cut an escape sequence in half, nor the keys
  // typed before a Ctrl+P; a break empties the input itself, and so does
  // a suspend.
  mode.c_lflag |= ISIG | NOFLSH;
  // A SIGINT ignored since the start stays ignored; Ctrl+C then comes as a
  // byte and is still the break key.
  mode.c_cc[VINTR] = ignored_at_start(SIGINT) ? _POSIX_VDISABLE : CTRL_C;
  mode.c_cc[VSUSP] = CTRL_Z;
#ifdef VDSUSP
  mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  if (line_keys) {
    mode.c_cc[VQUIT] = CTRL_P;
    mode.c_iflag |= IXON | IXANY;
    mode.c_cc[VSTOP] = CTRL_S;
    mode.c_cc[VSTART] = _POSIX_VDISABLE;
  } else {
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
  }
  if (editing) {
    keep_screen_from_editing_keys(mode);
  } else {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | IEXTEN);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
  }
  return mode;
}

// On Linux and the BSDs a terminal stopped by its stop character takes no
// output (poll shows it not writable); a terminal whose reader is merely
// slow takes none either, until it reads, but output started again does
// not make it writable. Nor does one that another process is writing to at
// that moment (a pipeline's partner showing its input), only for as long
// as that write lasts: a stop lasts until a key.
bool output_stopped_by_key() {
  pollfd p{STDIN_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 0) return false;
  if (::poll(&p, 1, OTHER_WRITE_PATIENCE_MS) != 0) return false;
  ::tcflow(STDIN_FILENO, TCOOFF);
  ::tcflow(STDIN_FILENO, TCOON);
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

}  // namespace

termios reading_mode_of(const termios& settings) {
  termios quiet = settings;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  return quiet;
}

bool KeySettings::take() {
  const pid_t foreground = ::isatty(STDIN_FILENO) ? ::tcgetpgrp(STDIN_FILENO) : -1;
  keys_ =
      foreground >= 0 && foreground == ::getpgrp() && ::tcgetattr(STDIN_FILENO, &recorded_) == 0;
  // Ctrl+C and Ctrl+P raise signals in the run's mode: where one of them
  // was ignored at start and must stay so, the keys are read.
  line_keys_ = !ignored_at_start(SIGINT) && !ignored_at_start(SIGQUIT);
  return keys_;
}

void KeySettings::lose() {
  keys_ = false;
  in_run_mode_ = false;
  arm_crash_settings(nullptr);
}

void KeySettings::enter_run_mode(bool answers_awaited) {
  if (!keys_) return;
  TtouIgnored ttou;
  set_run_mode(answers_awaited);
}

void KeySettings::renew_run_mode(bool answers_awaited) {
  if (in_run_mode_) set_run_mode(answers_awaited);
}

// The keys are edited in the terminal, as the user's settings edit them,
// unless the run reads them: one by one (a pause, the closing prompt), all
// of them (keys_read()), or on the way to an answer still awaited, which
// comes as bytes, not as a line.
void KeySettings::set_run_mode(bool answers_awaited) {
  const bool editing = line_keys_ && !one_by_one_ && !answers_awaited;
  termios mode = run_mode_of(recorded_, line_keys_, editing);
  if (stops_ended_) mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
  arm_crash_settings(&recorded_);
  set_quit_is_key(line_keys_);
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
  in_run_mode_ = true;
}

void KeySettings::read_keys_one_by_one(bool on, bool answers_awaited) {
  if (one_by_one_ == on) return;
  one_by_one_ = on;
  if (in_run_mode_ && line_keys_) set_run_mode(answers_awaited);
}

int KeySettings::keys_waiting() const {
  int waiting = 0;
  if (!keys_ || ::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) return 0;
  return waiting;
}

void KeySettings::put_back() {
  if (!keys_) return;
  TtouIgnored ttou;
  set_quit_is_key(false);
  // A Ctrl+S the run has not looked at yet must not leave output stopped.
  if (line_keys_) take_pause();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
  in_run_mode_ = false;
  one_by_one_ = false;
  stops_ended_ = false;
  arm_crash_settings(nullptr);
}

void KeySettings::record_left() {
  if (!keys_) return;
  TtouIgnored ttou;
  // A command that took the terminal for a job of its own and did not give
  // it back: we were its foreground job, so we take it again.
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
  termios left{};
  if (::tcgetattr(STDIN_FILENO, &left) == 0) recorded_ = left;
}

// A key that was ordinary for the run but that the settings put back give a
// meaning of their own: given back, Ctrl+\ would kill the command with
// SIGQUIT, Ctrl+Z stop it, Ctrl+S stop the terminal's output.
bool KeySettings::is_control_character(uint8_t byte) const {
  auto is = [&](int index) {
    return recorded_.c_cc[index] != _POSIX_VDISABLE && recorded_.c_cc[index] == byte;
  };
  if ((recorded_.c_lflag & ISIG) && (is(VINTR) || is(VQUIT) || is(VSUSP))) return true;
#ifdef VDSUSP
  if ((recorded_.c_lflag & ISIG) && is(VDSUSP)) return true;
#endif
  return (recorded_.c_iflag & IXON) && (is(VSTOP) || is(VSTART));
}

bool KeySettings::take_pause() {
  if (keys_ && line_keys_ && output_stopped_by_key()) pause_seen_ = true;
  const bool seen = pause_seen_;
  pause_seen_ = false;
  return seen;
}

void KeySettings::look_for_pause() {
  if (carries_pause() && output_stopped_by_key()) pause_seen_ = true;
}

// A Ctrl+S the line discipline takes a moment after the run's last look
// (it reads its input on a queue of its own) would otherwise hold the
// ending's next write until a key.
void KeySettings::end_output_stops() {
  if (!carries_pause() || !in_run_mode_ || stops_ended_) return;
  TtouIgnored ttou;
  stops_ended_ = true;
  termios now{};
  if (::tcgetattr(STDIN_FILENO, &now) == 0) {
    now.c_iflag &= ~static_cast<tcflag_t>(IXON);
    while (::tcsetattr(STDIN_FILENO, TCSANOW, &now) != 0 && errno == EINTR) {
    }
  }
  // Linux starts again only an output it stopped for tcflow().
  ::tcflow(STDIN_FILENO, TCOOFF);
  ::tcflow(STDIN_FILENO, TCOON);
}

}  // namespace platform

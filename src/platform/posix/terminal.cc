// The run's terminal: its settings, its answers and the keys among them.
#include "platform/posix/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"

namespace platform {

namespace {

// Keys kept for the launched command and the shell; a terminal's input
// queue holds little more than this in canonical mode anyway.
constexpr size_t MAX_TYPEAHEAD_BYTES = 1024;

constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t CTRL_Z = 0x1A;

int64_t monotonic_ms() { return monotonic_now_ns() / 1'000'000; }

// The run's mode, made from the settings the user has: keys one by one and
// not echoed, reads that never block, flow control off so that Ctrl+S is a
// key, Ctrl+C as the interrupt and Ctrl+Z as the suspend character.
termios run_mode_of(const termios& user) {
  termios mode = user;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  // NOFLSH: an interrupt must not throw away output on its way to the
  // terminal, which could cut an escape sequence in half.
  mode.c_lflag |= ISIG | NOFLSH;
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
  // A SIGINT ignored since the start stays ignored; Ctrl+C then comes as a
  // byte and is still the break key.
  mode.c_cc[VINTR] = ignored_at_start(SIGINT) ? _POSIX_VDISABLE : CTRL_C;
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  mode.c_cc[VSUSP] = CTRL_Z;
#ifdef VDSUSP
  mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// Everything fd holds now, read without waiting: the terminal is put in a
// mode that never blocks for the read, and back after it.
std::string read_waiting(int fd, const termios& settings) {
  termios quiet = settings;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  std::string input;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return input;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) input.append(buffer, static_cast<size_t>(n));
  }
  return input;
}

// Bytes put into the terminal's input, as if typed. Kernels that refuse
// TIOCSTI (Linux with dev.tty.legacy_tiocsti = 0, OpenBSD) lose them.
void type_into(int fd, std::string_view bytes) {
#ifdef TIOCSTI
  for (char c : bytes) {
    if (::ioctl(fd, TIOCSTI, &c) != 0) break;
  }
#else
  (void)fd;
  (void)bytes;
#endif
}

}  // namespace

TtouIgnored::TtouIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &saved_);
}

TtouIgnored::~TtouIgnored() { ::sigaction(SIGTTOU, &saved_, nullptr); }

Terminal::Terminal(int fd, int report_limit_ms) : fd_(fd), report_limit_ms_(report_limit_ms) {}

bool Terminal::in_foreground(int fd) const {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground >= 0 && foreground == ::getpgrp();
}

// ---- Questions and answers ----

// An answer taken from the terminal's input: false when none of its kind
// was awaited (it is the user's own key sequence then).
bool Terminal::take_answer(const TerminalReply& reply) {
  switch (reply.kind) {
    case ReplyKind::cursor_position:
      if (awaited_reports_ == 0) return false;
      // A terminal answers in order: once the last report has come, every
      // answer asked before it has come too, or never will.
      if (--awaited_reports_ == 0) awaited_modes_ = awaited_settings_ = 0;
      return true;
    case ReplyKind::mode: {
      if (awaited_modes_ == 0) return false;
      awaited_modes_--;
      // 1 and 3 set, 2 and 4 reset; 0 a mode the terminal does not know.
      std::optional<bool> state;
      if (reply.second == 1 || reply.second == 3) state = true;
      if (reply.second == 2 || reply.second == 4) state = false;
      if (reply.first == AUTO_WRAP_MODE && state) found_.auto_wrap = *state;
      if (reply.first == CURSOR_VISIBLE_MODE && state) found_.cursor_visible = *state;
      if (modes_changed_) modes_changed_();
      return true;
    }
    case ReplyKind::setting:
      if (awaited_settings_ == 0) return false;
      awaited_settings_--;
      if (reply.first > 0) {
        found_.region_top = reply.first;
        found_.region_bottom = reply.second;
      }
      if (modes_changed_) modes_changed_();
      return true;
  }
  return false;
}

// The one splitter of answers from keys: cuts every whole awaited answer
// out of input, up to an answer still coming, and leaves the rest in input
// in the order it came: the keys, then from keys_end what is still
// undecided (an answer still coming, or all after the last report). With
// stop_at_last_report, it stops after the report awaited last and says so,
// with its row and column.
bool Terminal::split(std::string& input, bool stop_at_last_report, int& row, int& column,
                     size_t& keys_end) {
  std::string keys;
  size_t at = 0;
  while (at < input.size()) {
    if (!answers_awaited()) {
      keys.append(input, at, std::string::npos);
      at = input.size();
      break;
    }
    TerminalReply reply{};
    size_t length = 0;
    const ReplyMatch match = match_reply(std::string_view(input).substr(at), reply, length);
    if (match == ReplyMatch::partial) break;
    if (match == ReplyMatch::whole && take_answer(reply)) {
      at += length;
      if (stop_at_last_report && reply.kind == ReplyKind::cursor_position &&
          awaited_reports_ == 0) {
        row = reply.first;
        column = reply.second;
        keys_end = keys.size();
        input = keys + input.substr(at);
        return true;
      }
      continue;
    }
    keys += input[at++];
  }
  keys_end = keys.size();
  input = keys + input.substr(at);
  return false;
}

bool Terminal::answers_awaited() const {
  return awaited_reports_ > 0 || awaited_modes_ > 0 || awaited_settings_ > 0;
}

bool Terminal::can_ask() const {
  termios settings{};
  if (fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &settings) != 0) return false;
  const pid_t foreground = ::tcgetpgrp(fd_);
  return !(foreground >= 0 && foreground != ::getpgrp());
}

bool Terminal::ask_cursor_position(const Questions& questions, int& row, int& column) {
  termios saved{};
  if (!can_ask() || ::tcgetattr(fd_, &saved) != 0) return false;

  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return false;

  awaited_modes_ += questions.modes;
  awaited_settings_ += questions.settings;
  awaited_reports_ += 1;
  write_all(fd_, questions.bytes);

  std::string input;  // what came and is not yet known to be keys
  bool answered = false;
  const int64_t deadline_ms = monotonic_ms() + report_limit_ms_;
  while (!answered) {
    const int64_t left_ms = deadline_ms - monotonic_ms();
    if (left_ms <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buffer, static_cast<size_t>(n));
    size_t keys_end = 0;
    answered = split(input, true, row, column, keys_end);
  }
  while (::tcsetattr(fd_, TCSANOW, &saved) != 0 && errno == EINTR) {
  }
  // Keys typed meanwhile, and the start of an answer still coming, go to
  // the keyboard, which knows an awaited answer when the rest comes.
  early_ += input;
  return answered;
}

std::string Terminal::take_early_input() {
  std::string bytes;
  bytes.swap(early_);
  return bytes;
}

// ---- The keys ----

bool Terminal::take_keys() {
  typeahead_.clear();
  held_.clear();
  keys_ = ::isatty(STDIN_FILENO) && in_foreground(STDIN_FILENO) &&
          ::tcgetattr(STDIN_FILENO, &recorded_) == 0;
  return keys_;
}

void Terminal::lose_keys() {
  keys_ = false;
  arm_crash_settings(nullptr);
}

void Terminal::enter_run_mode() {
  if (!keys_) return;
  TtouIgnored ttou;
  const termios mode = run_mode_of(recorded_);
  arm_crash_settings(&recorded_);
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

void Terminal::retake_run_mode() {
  if (!keys_) return;
  const termios mode = run_mode_of(recorded_);
  arm_crash_settings(&recorded_);
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

void Terminal::put_back_settings() {
  if (!keys_) return;
  TtouIgnored ttou;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
  arm_crash_settings(nullptr);
}

void Terminal::record_settings_left() {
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
bool Terminal::is_control_character(uint8_t byte) const {
  auto is = [&](int index) {
    return recorded_.c_cc[index] != _POSIX_VDISABLE && recorded_.c_cc[index] == byte;
  };
  if ((recorded_.c_lflag & ISIG) && (is(VINTR) || is(VQUIT) || is(VSUSP))) return true;
#ifdef VDSUSP
  if ((recorded_.c_lflag & ISIG) && is(VDSUSP)) return true;
#endif
  return (recorded_.c_iflag & IXON) && (is(VSTOP) || is(VSTART));
}

std::string Terminal::keys_of(std::string_view bytes) {
  held_.append(bytes);
  int row = 0, column = 0;
  size_t keys_end = 0;
  split(held_, false, row, column, keys_end);
  std::string keys = held_.substr(0, keys_end);
  held_.erase(0, keys_end);
  return keys;
}

std::string Terminal::release_held() {
  std::string keys;
  keys.swap(held_);
  return keys;
}

std::string Terminal::read_keys(bool& lost) {
  lost = false;
  // Keys typed while the display waited for a cursor position report come
  // first.
  std::string keys = keys_of(take_early_input());
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      keys += keys_of(std::string_view(buffer, static_cast<size_t>(n)));
      if (static_cast<size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lost = true;
      lose_keys();
    }
    break;
  }
  return keys;
}

void Terminal::keep_key(uint8_t byte) {
  if (typeahead_.size() < MAX_TYPEAHEAD_BYTES) typeahead_ += static_cast<char>(byte);
}

// The keys the run did not take go back into the terminal's input, for the
// command or the shell that reads it next.
void Terminal::give_back_keys() {
  std::string keys;
  for (char c : typeahead_) {
    if (!is_control_character(static_cast<uint8_t>(c))) keys += c;
  }
  type_into(STDIN_FILENO, keys);
  typeahead_.clear();
}

void Terminal::drop_keys() {
  if (keys_) ::tcflush(STDIN_FILENO, TCIFLUSH);
  typeahead_.clear();
  held_.clear();
}

// ---- Echo ----

bool Terminal::keys_on_display_terminal() const {
  if (!::isatty(STDIN_FILENO)) return false;
  struct stat input {
  }, shown{};
  if (::fstat(STDIN_FILENO, &input) != 0 || ::fstat(fd_, &shown) != 0) return false;
  return input.st_rdev == shown.st_rdev;
}

void Terminal::quiet_echo() {
  if (echo_quieted_ || fd_ < 0 || !::isatty(fd_) || keys_on_display_terminal()) return;
  if (!in_foreground(fd_)) return;
  if (::tcgetattr(fd_, &display_settings_) != 0) return;
  termios quiet = display_settings_;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  arm_crash_display_settings(fd_, &display_settings_);
  if (::tcsetattr(fd_, TCSANOW, &quiet) == 0) {
    echo_quieted_ = true;
  } else {
    arm_crash_display_settings(fd_, nullptr);
  }
}

void Terminal::restore_echo() {
  if (!echo_quieted_) return;
  echo_quieted_ = false;
  drop_late_answers();
  // Put back even from the background (a run sent there with bg), where
  // the terminal would stop us for it.
  TtouIgnored ttou;
  while (::tcsetattr(fd_, TCSANOW, &display_settings_) != 0 && errno == EINTR) {
  }
  arm_crash_display_settings(fd_, nullptr);
}

// The keyboard reads no terminal here, so a late answer would wait in this
// one for whoever reads it next (the command, the shell): what has come is
// read, the answers dropped and the keys put back as they came.
void Terminal::drop_late_answers() {
  if (!answers_awaited()) return;
  // From the background, reading would stop the run.
  if (!in_foreground(fd_)) return;
  std::string input = read_waiting(fd_, display_settings_);
  // The start of an answer that never finished stays, as keys.
  int row = 0, column = 0;
  size_t keys_end = 0;
  split(input, false, row, column, keys_end);
  type_into(fd_, input);
}

// ---- Crash ----

void Terminal::arm_crash_bytes(std::string_view bytes) { platform::arm_crash_bytes(fd_, bytes); }

}  // namespace platform

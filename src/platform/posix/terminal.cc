// The run's terminal: its settings, its answers and the keys among them.
#include "platform/posix/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"

namespace platform {

namespace {

// Keys read and kept for the launched command and the shell: as much as
// a terminal's input queue holds (4,095 bytes on Linux).
constexpr size_t MAX_TYPEAHEAD_BYTES = 4096;

constexpr int64_t NS_PER_MS = 1'000'000;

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

// A mode that reads what has come without waiting and echoes nothing.
termios reading_mode_of(const termios& settings) {
  termios quiet = settings;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  return quiet;
}

// Whether the kernel puts bytes into fd's input as if typed (TIOCSTI), tried
// without putting any: Linux looks at whether it may before it reads the
// byte, and a byte it cannot read fails with EFAULT. Refused (Linux with
// dev.tty.legacy_tiocsti = 0 to a user who is not root, or into a terminal
// that is not the process's own), or absent (OpenBSD): false.
bool can_type_into(int fd) {
#ifdef TIOCSTI
  return ::ioctl(fd, TIOCSTI, static_cast<char*>(nullptr)) != 0 && errno == EFAULT;
#else
  (void)fd;
  return false;
#endif
}

// Bytes put into the terminal's input, as if typed: echoed as the settings
// in place echo them, or not at all (a line-editing shell shows them as it
// reads them, and the kernel's echo would show them once more). Where the
// kernel refuses TIOCSTI they are lost.
void type_into(int fd, std::string_view bytes, bool echoed = false) {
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

}  // namespace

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
      if (--awaited_reports_ == 0) {
        awaited_modes_ = awaited_settings_ = 0;
        // The device attributes' answer follows at once, from a terminal
        // that gives it.
        give_up_ns_ =
            std::min(give_up_ns_, monotonic_now_ns() + int64_t{ANSWER_PATIENCE_MS} * NS_PER_MS);
      }
      break;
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
      break;
    }
    case ReplyKind::setting:
      if (awaited_settings_ == 0) return false;
      awaited_settings_--;
      if (reply.first > 0) {
        found_.region_top = reply.first;
        found_.region_bottom = reply.second;
      }
      if (modes_changed_) modes_changed_();
      break;
    case ReplyKind::attributes:
      if (awaited_attributes_ == 0) return false;
      // Asked last: every other answer is in, or will never come.
      awaited_attributes_ = awaited_reports_ = awaited_modes_ = awaited_settings_ = 0;
      break;
  }
  round_answered_ = true;
  return true;
}

// A cursor position report that comes while answers asked before it are
// still awaited: the terminal's own when it answers none of those, but a
// key (Shift+F3 and Ctrl+F3 send the same bytes) when one of them comes
// after it. The device attributes' answer coming next says it was the
// terminal's; after is what followed it.
Terminal::Report Terminal::judge_report(std::string_view after) const {
  if (awaited_modes_ == 0 && awaited_settings_ == 0) return Report::answer;
  for (size_t at = 0; at < after.size(); at++) {
    TerminalReply reply{};
    size_t length = 0;
    if (match_reply(after.substr(at), reply, length) != ReplyMatch::whole) continue;
    if (reply.kind == ReplyKind::attributes) {
      return awaited_attributes_ > 0 ? Report::answer : Report::key;
    }
    // An answer asked before the report, or a report nearer the end.
    return Report::key;
  }
  // A terminal that has answered some of the questions before the report
  // answers in order, and gives no answer to the rest.
  return round_answered_ ? Report::answer : Report::undecided;
}

// The one splitter of answers from keys: takes every whole awaited answer
// out of input, from its start, and adds what is keys to keys, in the
// order it came, up to an answer still coming or a report not yet judged,
// which stay in input with all after them. With stop_at_last_report, it
// stops after the report awaited last and says so, with its row and
// column. A report nothing has yet shown to be a key or the terminal's
// waits for more bytes; given up, it is a key.
bool Terminal::split(std::string& input, std::string& keys, bool stop_at_last_report, int& row,
                     int& column) {
  size_t at = 0;
  bool reported = false;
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
    if (match == ReplyMatch::whole && reply.kind == ReplyKind::cursor_position &&
        awaited_reports_ > 0) {
      const Report judged = judge_report(std::string_view(input).substr(at + length));
      if (judged == Report::undecided) break;
      if (judged == Report::key) {
        keys.append(input, at, length);
        at += length;
        continue;
      }
    }
    if (match == ReplyMatch::whole && take_answer(reply)) {
      at += length;
      if (reply.kind == ReplyKind::cursor_position && awaited_reports_ == 0) {
        row = reply.first;
        column = reply.second;
        reported = true;
        if (stop_at_last_report) break;
      }
      continue;
    }
    keys += input[at++];
  }
  input.erase(0, at);
  return reported;
}

bool Terminal::answers_awaited() const {
  return awaited_reports_ > 0 || awaited_modes_ > 0 || awaited_settings_ > 0 ||
         awaited_attributes_ > 0;
}

void Terminal::give_up_answers() {
  if (answers_awaited() && !round_answered_) mute_ = true;
  awaited_reports_ = awaited_modes_ = awaited_settings_ = awaited_attributes_ = 0;
}

bool Terminal::can_ask() const {
  termios settings{};
  if (mute_ || fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &settings) != 0) return false;
  const pid_t foreground = ::tcgetpgrp(fd_);
  return !(foreground >= 0 && foreground != ::getpgrp());
}

bool Terminal::ask_cursor_position(const Questions& questions, int& row, int& column) {
  termios saved{};
  if (!can_ask() || ::tcgetattr(fd_, &saved) != 0) return false;
  // Answers of an earlier round not yet in would be taken for this one's.
  if (answers_awaited()) settle_answers();
  // What is held undecided came before the question: keys.
  early_ += release_held();
  const termios quiet = reading_mode_of(saved);
  if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return false;
  // Bytes waiting before the question are keys, whatever they look like:
  // they stay for whoever reads them, and the cursor is taken as unknown.
  // Counted in the reading mode: an editing mode counts whole lines only.
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
    after_reading(saved);
    return false;
  }

  awaited_modes_ += questions.modes;
  awaited_settings_ += questions.settings;
  awaited_attributes_ += questions.attributes;
  awaited_reports_ += 1;
  round_answered_ = false;
  write_all(fd_, questions.bytes);
  const int64_t asked_ns = monotonic_now_ns();
  give_up_ns_ = asked_ns + int64_t{LATE_ANSWER_LIMIT_MS} * NS_PER_MS;

  // Read a byte at a time, so that the keys typed after the answers stay
  // in the terminal for whoever reads it next.
  std::string input;  // what came and is not yet known to be keys
  const size_t keys_before = early_.size();
  bool answered = false;
  int64_t deadline_ns = asked_ns + int64_t{report_limit_ms_} * NS_PER_MS;
  for (;;) {
    // Once the report is in, the device attributes' answer follows at once
    // from a terminal that gives it.
    if (answered && awaited_attributes_ == 0) break;
    const int64_t left_ms = (deadline_ns - monotonic_now_ns() + NS_PER_MS - 1) / NS_PER_MS;
    if (left_ms <= 0) break;
    const bool undecided = !answered && !input.empty();
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(
        &p, 1,
        static_cast<int>(undecided ? std::min<int64_t>(left_ms, ANSWER_PATIENCE_MS) : left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && undecided) {
      // A report that came alone, first, and nothing after it: a terminal
      // that answers it alone (neither the modes nor the device
      // attributes).
      TerminalReply reply{};
      size_t length = 0;
      if (early_.size() == keys_before && match_reply(input, reply, length) == ReplyMatch::whole &&
          length == input.size() && reply.kind == ReplyKind::cursor_position &&
          take_answer(reply)) {
        row = reply.first;
        column = reply.second;
        input.clear();
        answered = true;
        break;
      }
      if (left_ms > ANSWER_PATIENCE_MS) continue;
      break;
    }
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input += byte;
    if (split(input, early_, true, row, column)) {
      answered = true;
      deadline_ns = monotonic_now_ns() + int64_t{ANSWER_PATIENCE_MS} * NS_PER_MS;
      split(input, early_, false, row, column);
    }
  }
  // A terminal that answers the report but not the device attributes.
  if (answered) awaited_attributes_ = 0;
  // What came after the answers is keys, but for an answer still coming.
  split(input, early_, false, row, column);
  // Keys typed meanwhile go to the keyboard; the start of an answer still
  // coming is held until the rest shows whether it is one.
  held_ = input;
  after_reading(saved);
  return answered;
}

void Terminal::settle_answers() { read_answers(true); }

void Terminal::take_answers_come() {
  int waiting = 0;
  if (!answers_awaited() || fd_ < 0 || ::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting == 0) {
    return;
  }
  read_answers(false);
}

void Terminal::read_answers(bool wait) {
  if (!answers_awaited() || fd_ < 0) return;
  // From the background, reading would stop the run.
  termios saved{};
  if (!in_foreground(fd_) || ::tcgetattr(fd_, &saved) != 0) {
    if (wait) give_up_answers();
    return;
  }
  const termios quiet = reading_mode_of(saved);
  if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return;
  int row = 0, column = 0;
  split(held_, early_, false, row, column);
  // A byte at a time, so that the keys typed after the answers stay in the
  // terminal.
  while (answers_awaited()) {
    const int64_t left_ms = (give_up_ns_ - monotonic_now_ns() + NS_PER_MS - 1) / NS_PER_MS;
    if (left_ms <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait ? static_cast<int>(left_ms) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held_ += byte;
    split(held_, early_, false, row, column);
  }
  // Waited to the end: what is left undecided is keys, the answers given
  // up.
  if (wait || monotonic_now_ns() >= give_up_ns_) {
    give_up_answers();
    early_ += release_held();
  }
  after_reading(saved);
}

// The settings in place before a read of answers, or the run's mode where
// the keys are this terminal's: that mode edits the keys once no answer is
// awaited, and reads them as they come while one is.
void Terminal::after_reading(const termios& saved) {
  if (in_run_mode_ && keys_on_display_terminal()) {
    set_run_mode();
    return;
  }
  while (::tcsetattr(fd_, TCSANOW, &saved) != 0 && errno == EINTR) {
  }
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
  // Ctrl+C and Ctrl+P raise signals in the run's mode: where one of them
  // was ignored at start and must stay so, the keys are read.
  line_keys_ = !ignored_at_start(SIGINT) && !ignored_at_start(SIGQUIT);
  return keys_;
}

void Terminal::lose_keys() {
  keys_ = false;
  in_run_mode_ = false;
  arm_crash_settings(nullptr);
}

void Terminal::enter_run_mode() {
  if (!keys_) return;
  TtouIgnored ttou;
  set_run_mode();
}

// The keys are edited in the terminal, as the user's settings edit them,
// unless the run reads them: one by one (a pause, the closing prompt), all
// of them (keys_read()), or on the way to an answer still awaited, which
// comes as bytes, not as a line.
void Terminal::set_run_mode() {
  const bool editing = line_keys_ && !one_by_one_ && !answers_awaited();
  const termios mode = run_mode_of(recorded_, line_keys_, editing);
  arm_crash_settings(&recorded_);
  set_quit_is_key(line_keys_);
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
  in_run_mode_ = true;
}

void Terminal::read_keys_one_by_one(bool on) {
  if (one_by_one_ == on) return;
  one_by_one_ = on;
  if (in_run_mode_ && line_keys_) set_run_mode();
}

int Terminal::keys_waiting() const {
  int waiting = 0;
  if (!keys_ || ::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) return 0;
  return waiting;
}

bool Terminal::can_give_back() const { return keys_ && can_type_into(STDIN_FILENO); }

// Read one by one, the keys waiting are those typed before: kept, in the
// order they came, for whoever reads the terminal next.
void Terminal::keep_keys_waiting() {
  bool lost = false;
  std::string keys = keys_on_display_terminal() ? take_early_input() : std::string();
  if (keys_) keys += read_waiting(lost);
  for (char c : keys) keep_key(static_cast<uint8_t>(c));
}

// As the kernel does at a suspend, unless the user's settings keep the
// input then.
void Terminal::drop_keys_at_stop() {
  if (keys_ && !(recorded_.c_lflag & NOFLSH)) drop_keys();
}

void Terminal::put_back_settings() {
  if (!keys_) return;
  TtouIgnored ttou;
  set_quit_is_key(false);
  // A Ctrl+S the run has not looked at yet must not leave output stopped.
  if (line_keys_) take_pause();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
  in_run_mode_ = false;
  one_by_one_ = false;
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
  std::string keys;
  int row = 0, column = 0;
  split(held_, keys, false, row, column);
  return keys;
}

std::string Terminal::release_held() {
  std::string keys;
  keys.swap(held_);
  return keys;
}

std::string Terminal::read_keys(bool& lost) {
  lost = false;
  // Keys read on the way to the answers come first; the bytes still held
  // undecided came after them. Those of another terminal than standard
  // input's are that terminal's (given back to it by restore_echo()).
  std::string keys = keys_on_display_terminal() ? take_early_input() : std::string();
  if (keys_read()) keys += read_waiting(lost);
  return keys;
}

std::string Terminal::read_waiting(bool& lost) {
  std::string keys;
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

int Terminal::read_byte(char& byte) {
  // Never a read that waits, as one of a line being edited would.
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  if (::poll(&ready, 1, 0) == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lose_keys();
      return -1;
    }
    return 0;
  }
}

// On Linux and the BSDs a terminal stopped by its stop character takes no
// output (poll shows it not writable); a terminal whose reader is merely
// slow takes none either, until it reads, but output started again does
// not make it writable. Nor does one that another process is writing to at
// that moment (a pipeline's partner showing its input), only for as long
// as that write lasts: a stop lasts until a key.
bool Terminal::output_stopped_by_key() {
  pollfd p{STDIN_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 0) return false;
  if (::poll(&p, 1, OTHER_WRITE_PATIENCE_MS) != 0) return false;
  ::tcflow(STDIN_FILENO, TCOOFF);
  ::tcflow(STDIN_FILENO, TCOON);
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

bool Terminal::take_pause() {
  if (keys_ && line_keys_ && output_stopped_by_key()) pause_seen_ = true;
  const bool seen = pause_seen_;
  pause_seen_ = false;
  return seen;
}

void Terminal::keep_output_going() {
  if (keys_ && line_keys_ && keys_on_display_terminal()) {
    if (output_stopped_by_key()) pause_seen_ = true;
    return;
  }
  wait_for_output_room();
}

void Terminal::keep_key(uint8_t byte) {
  if (typeahead_.size() < MAX_TYPEAHEAD_BYTES) typeahead_ += static_cast<char>(byte);
}

// The keys the run read and did not take go back into the terminal's
// input, for the command or the shell that reads it next, ahead of those
// still waiting there: TIOCSTI puts bytes at the end of the input, so the
// waiting ones are read and put back after. Echoed, the waiting ones go
// back too, so that all show, once, as they go in; otherwise they go back
// only behind keys read. Where the kernel refuses TIOCSTI, the keys read
// are lost and those waiting are left where they are, unechoed. Called with
// the user's settings in place.
void Terminal::give_back_keys(bool echoed) {
  std::string keys = without_control_characters(typeahead_);
  typeahead_.clear();
  termios settings{};
  if ((keys.empty() && !echoed) || !can_type_into(STDIN_FILENO) ||
      ::tcgetattr(STDIN_FILENO, &settings) != 0) {
    return;
  }
  const termios quiet = reading_mode_of(settings);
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
  ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  type_into(STDIN_FILENO, keys + without_control_characters(waiting), echoed);
}

std::string Terminal::without_control_characters(std::string_view keys) const {
  std::string kept;
  for (char c : keys) {
    if (!is_control_character(static_cast<uint8_t>(c))) kept += c;
  }
  return kept;
}

void Terminal::drop_keys() {
  if (keys_) ::tcflush(STDIN_FILENO, TCIFLUSH);
  typeahead_.clear();
  held_.clear();
  early_.clear();
}

// ---- Echo ----

// /dev/tty (the display's terminal where standard output is no terminal)
// stands for the controlling terminal, which standard input is where it
// tells our session.
bool Terminal::keys_on_display_terminal() const {
  if (same_terminal_ < 0) {
    struct stat input {
    }, shown{}, controlling{};
    same_terminal_ = 0;
    if (::isatty(STDIN_FILENO) && ::fstat(STDIN_FILENO, &input) == 0 && ::fstat(fd_, &shown) == 0) {
      const bool stands_for_it = ::stat("/dev/tty", &controlling) == 0 &&
                                 shown.st_rdev == controlling.st_rdev &&
                                 ::tcgetsid(STDIN_FILENO) == ::getsid(0);
      same_terminal_ = input.st_rdev == shown.st_rdev || stands_for_it ? 1 : 0;
    }
  }
  return same_terminal_ == 1;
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
  give_back_display_keys();
  if (!echo_quieted_) return;
  echo_quieted_ = false;
  // Put back even from the background (a run sent there with bg), where
  // the terminal would stop us for it.
  TtouIgnored ttou;
  while (::tcsetattr(fd_, TCSANOW, &display_settings_) != 0 && errno == EINTR) {
  }
  arm_crash_display_settings(fd_, nullptr);
}

// The keyboard reads no terminal here, so a late answer would wait in this
// one for whoever reads it next (the command, the shell): it is waited for
// and dropped, and the keys read on the way to the answers put back as they
// came. They were typed here, and belong to no other terminal.
void Terminal::give_back_display_keys() {
  if (fd_ < 0 || keys_on_display_terminal()) return;
  if (answers_awaited()) settle_answers();
  type_into(fd_, take_early_input());
}

// A terminal whose output its user has stopped (Ctrl+S where the run does
// not carry that key) holds a write until Ctrl+Q; an end signal ends the
// wait, and the output is started again so that the ending can put the
// terminal back.
void Terminal::wait_for_output_room() {
  if (fd_ < 0 || !::isatty(fd_)) return;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_fd(), POLLIN, 0}};
    const bool ending = end_signal_seen();
    const int ready = ::poll(fds, wake_fd() >= 0 ? 2 : 1, ending ? 0 : -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && fds[0].revents != 0) return;
    if (ending) {
      // Linux starts again only an output it stopped for tcflow().
      ::tcflow(fd_, TCOOFF);
      ::tcflow(fd_, TCOON);
      return;
    }
    // The wake-up byte of a key signal too: its flag stays for the keyboard.
    if (ready > 0) drain_wake_pipe();
  }
}

// ---- Crash ----

void Terminal::arm_crash_bytes(std::string_view bytes) { platform::arm_crash_bytes(fd_, bytes); }

}  // namespace platform

// The run's terminal: the questions asked of it, the answers read, and the
// keys among them.
#include "platform/posix/terminal.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"

namespace platform {

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;

// Whole milliseconds to deadline_ns, rounded up.
int64_t ms_left(int64_t deadline_ns) {
  return (deadline_ns - monotonic_now_ns() + NS_PER_MS - 1) / NS_PER_MS;
}

}  // namespace

Terminal::Terminal(int fd, int report_limit_ms)
    : fd_(fd), report_limit_ms_(report_limit_ms), echo_(fd) {}

// ---- Questions and answers ----

bool Terminal::can_ask() const {
  termios settings{};
  if (splitter_.mute() || fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &settings) != 0) {
    return false;
  }
  const pid_t foreground = ::tcgetpgrp(fd_);
  return !(foreground >= 0 && foreground != ::getpgrp());
}

// One byte of the answers, waited for at most limit_ms: quiet when none
// came by then.
Terminal::Read Terminal::read_answer_byte(int64_t limit_ms, char& byte) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limit_ms));
  if (ready < 0 && errno == EINTR) return Read::interrupted;
  if (ready == 0) return Read::quiet;
  if (ready < 0 || !(p.revents & POLLIN)) return Read::ended;
  const ssize_t n = ::read(fd_, &byte, 1);
  if (n < 0 && errno == EINTR) return Read::interrupted;
  return n == 1 ? Read::byte : Read::ended;
}

// The terminal made ready for a round of questions: the earlier round's
// answers settled, the reading mode set (saved: the settings before), and
// no byte waiting. Bytes waiting before the question are keys, whatever
// they look like: they stay for whoever reads them, and the cursor is
// taken as unknown.
bool Terminal::start_round(termios& saved) {
  if (!can_ask() || ::tcgetattr(fd_, &saved) != 0) return false;
  // Answers of an earlier round not yet in would be taken for this one's.
  if (answers_awaited()) settle_answers();
  // What is held undecided came before the question: keys.
  early_ += release_held();
  const termios quiet = reading_mode_of(saved);
  if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return false;
  // Counted in the reading mode: an editing mode counts whole lines only.
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
    after_reading(saved);
    return false;
  }
  return true;
}

bool Terminal::ask_cursor_position(const Questions& questions, int& row, int& column) {
  termios saved{};
  if (!start_round(saved)) return false;
  write_all(fd_, questions.bytes);
  const int64_t asked_ns = monotonic_now_ns();
  splitter_.ask(questions, asked_ns);
  const bool answered = await_report(asked_ns, row, column);
  // A terminal that answers the report but not the device attributes.
  if (answered) splitter_.attributes_not_given();
  answered_once_ = answered_once_ || answered;
  // What came after the answers is keys, but for an answer still coming,
  // which is held until the rest shows whether it is one.
  splitter_.split({}, early_, false, monotonic_now_ns(), row, column);
  after_reading(saved);
  return answered;
}

// Reads a byte at a time, so that the keys typed after the answers stay in
// the terminal for whoever reads it next; keys read meanwhile go to
// early_. True once the report has come, with its row and column.
bool Terminal::await_report(int64_t asked_ns, int& row, int& column) {
  const size_t keys_before = early_.size();
  bool answered = false;
  // A terminal that answered before answers again when asked where the
  // command left the cursor: late only because its link or its machine is
  // slow, and its answer is worth the wait, where taking the cursor for the
  // last row would scroll the screen under the command's output.
  const int limit_ms =
      answered_once_ ? std::max(report_limit_ms_, LATE_ANSWER_LIMIT_MS) : report_limit_ms_;
  int64_t deadline_ns = asked_ns + int64_t{limit_ms} * NS_PER_MS;
  for (;;) {
    // Once the report is in, the device attributes' answer follows at once
    // from a terminal that gives it.
    if (answered && !splitter_.attributes_awaited()) break;
    const int64_t left_ms = ms_left(deadline_ns);
    if (left_ms <= 0) break;
    const bool undecided = !answered && splitter_.holds_partial();
    char byte = 0;
    const Read got = read_answer_byte(
        undecided ? std::min<int64_t>(left_ms, ANSWER_PATIENCE_MS) : left_ms, byte);
    if (got == Read::interrupted) continue;
    if (got == Read::quiet && undecided) {
      // A report that came alone, first, and nothing after it.
      answered = early_.size() == keys_before &&
                 splitter_.take_lone_report(monotonic_now_ns(), row, column);
      if (answered || left_ms <= ANSWER_PATIENCE_MS) break;
      continue;
    }
    if (got != Read::byte) break;
    if (splitter_.split({&byte, 1}, early_, true, monotonic_now_ns(), row, column)) {
      answered = true;
      deadline_ns = monotonic_now_ns() + int64_t{ANSWER_PATIENCE_MS} * NS_PER_MS;
      splitter_.split({}, early_, false, monotonic_now_ns(), row, column);
    }
  }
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
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground < 0 || foreground != ::getpgrp() || ::tcgetattr(fd_, &saved) != 0) {
    if (wait) splitter_.give_up_answers();
    return;
  }
  const termios quiet = reading_mode_of(saved);
  if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return;
  int row = 0, column = 0;
  splitter_.split({}, early_, false, monotonic_now_ns(), row, column);
  // A byte at a time, so that the keys typed after the answers stay in the
  // terminal.
  while (answers_awaited()) {
    const int64_t left_ms = ms_left(splitter_.give_up_ns());
    if (left_ms <= 0) break;
    char byte = 0;
    const Read got = read_answer_byte(wait ? left_ms : 0, byte);
    if (got == Read::interrupted) continue;
    if (got != Read::byte) break;
    splitter_.split({&byte, 1}, early_, false, monotonic_now_ns(), row, column);
  }
  // Waited to the end: what is left undecided is keys, the answers given
  // up.
  if (wait || monotonic_now_ns() >= splitter_.give_up_ns()) {
    splitter_.give_up_answers();
    early_ += release_held();
  }
  after_reading(saved);
}

// The settings in place before a read of answers, or the run's mode where
// the keys are this terminal's: that mode edits the keys once no answer is
// awaited, and reads them as they come while one is.
void Terminal::after_reading(const termios& saved) {
  if (settings_.in_run_mode() && keys_on_display_terminal()) {
    settings_.renew_run_mode(answers_awaited());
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
  kept_.clear();
  splitter_.drop_held();
  return settings_.take();
}

void Terminal::lose_keys() { settings_.lose(); }

void Terminal::enter_run_mode() { settings_.enter_run_mode(answers_awaited()); }

void Terminal::read_keys_one_by_one(bool on) {
  settings_.read_keys_one_by_one(on, answers_awaited());
}

bool Terminal::can_give_back() const { return has_keys() && can_type_into(STDIN_FILENO); }

// Read one by one, the keys waiting are those typed before: kept, in the
// order they came, for whoever reads the terminal next.
void Terminal::keep_keys_waiting() {
  bool lost = false;
  std::string keys = keys_on_display_terminal() ? take_early_input() : std::string();
  if (has_keys()) keys += read_waiting(lost);
  for (char c : keys) keep_key(static_cast<uint8_t>(c));
}

// As the kernel does at a suspend, unless the user's settings keep the
// input then.
void Terminal::drop_keys_at_stop() {
  if (settings_.drop_input_at_stop()) drop_keys();
}

std::string Terminal::keys_of(std::string_view bytes) {
  return splitter_.keys_of(bytes, monotonic_now_ns());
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

void Terminal::keep_output_going() {
  if (settings_.carries_pause() && keys_on_display_terminal()) {
    if (end_signal_seen()) {
      settings_.end_output_stops();
      return;
    }
    settings_.look_for_pause();
    return;
  }
  wait_for_output_room();
}

void Terminal::drop_keys() {
  if (has_keys()) ::tcflush(STDIN_FILENO, TCIFLUSH);
  kept_.clear();
  splitter_.drop_held();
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
  if (fd_ < 0 || !::isatty(fd_) || keys_on_display_terminal()) return;
  echo_.quiet();
}

void Terminal::restore_echo() {
  give_back_display_keys();
  echo_.restore();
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

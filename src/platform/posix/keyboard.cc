// The keyboard: the terminal on standard input and the signals that stand
// for keys or end the run.
//
// Ctrl+C reaches us as SIGINT (the terminal's interrupt character), so a
// break also comes through while the run is busy and when it is sent from
// elsewhere; Ctrl+S and Ctrl+P arrive as bytes (flow control is off). Every
// signal whose default would end the process ends the run instead, through
// its end sequence. The signal handlers only set flags and write a byte to
// a pipe of our own, so that a sleeping wait() wakes at once; all the real
// work is done on the main thread at the next poll() or wait().
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal_display.h"

namespace platform {

namespace {

// Waits for fds with a relative limit to the nanosecond where the system
// has ppoll (Linux, the BSDs); elsewhere to the millisecond, rounded up so
// that a wait never ends before its deadline.
int poll_until(pollfd* fds, nfds_t count, const timespec* limit) {
#if defined(__APPLE__)
  int timeout_ms = -1;
  if (limit) {
    const int64_t ms =
        static_cast<int64_t>(limit->tv_sec) * 1000 + (limit->tv_nsec + 999'999) / 1'000'000;
    timeout_ms = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }
  return ::poll(fds, count, timeout_ms);
#else
  return ::ppoll(fds, count, limit, nullptr);
#endif
}

// Keys kept for the launched command and the shell; a terminal's input
// queue holds little more than this in canonical mode anyway.
constexpr size_t MAX_TYPEAHEAD_BYTES = 1024;
// The bytes of one answer come together, within a few milliseconds even
// over a slow link; an Escape key with nothing after it for this long was
// typed.
constexpr int HELD_PATIENCE_MS = 100;

// The signals we take over besides the ending ones. A signal ignored when
// the process started (nohup, a background job of a non-interactive shell)
// stays ignored.
constexpr int KEY_SIGNALS[] = {SIGINT, SIGTSTP, SIGCONT};

using SignalFlag = std::atomic<uint8_t>;
static_assert(SignalFlag::is_always_lock_free);
SignalFlag any_signal{0};
SignalFlag interrupt_seen{0};
SignalFlag end_seen{0};
SignalFlag stop_seen{0};
SignalFlag continue_seen{0};
// Both ends non-blocking: the handler never blocks, draining never waits.
int wake_pipe[2] = {-1, -1};

extern "C" void note_signal(int signal_number) {
  const int saved_errno = errno;
  switch (signal_number) {
    case SIGINT:
      interrupt_seen = 1;
      break;
    case SIGTSTP:
      stop_seen = 1;
      break;
    case SIGCONT:
      continue_seen = 1;
      break;
    default:
      // Only the ending signals have this handler besides those above.
      end_seen = 1;
      break;
  }
  any_signal = 1;
  const char byte = 0;
  if (wake_pipe[1] >= 0) {
    ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void drain_wake_pipe() {
  char buffer[64];
  while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

Key key_of_byte(uint8_t byte) {
  switch (byte) {
    case CTRL_C:
      return Key::break_key;
    case CTRL_S:
      return Key::pause_key;
    case CTRL_P:
      return Key::echo_key;
    default:
      return Key::other;
  }
}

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

// tcsetattr from a process that is not in the terminal's foreground group
// would stop it with SIGTTOU; the calls made while handing the terminal
// over and back must not.
struct TtouIgnored {
  TtouIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &saved);
  }
  ~TtouIgnored() { sigaction(SIGTTOU, &saved, nullptr); }
  struct sigaction saved {};
};

class PosixKeyboard : public Keyboard {
 public:
  explicit PosixKeyboard(Display* display) : display_(display) {}

  void start_run() override {
    open_wake_pipe();
    any_signal = 0;
    interrupt_seen = 0;
    end_seen = 0;
    stop_seen = 0;
    continue_seen = 0;
    hook_ = nullptr;
    typeahead_.clear();
    // A terminal on standard input is ours only when we are its foreground
    // job; started in the background we leave it alone and watch signals
    // only, so that the run is never stopped for touching it.
    terminal_ = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() &&
                ::tcgetattr(STDIN_FILENO, &recorded_) == 0;
    // The handlers first: a signal that comes once the terminal is changed
    // must find them in place.
    install_handlers();
    install_crash_handlers();
    ::signal(SIGPIPE, SIG_IGN);
    if (terminal_) enter_run_mode();
  }

  void install_hook(KeyHook hook) override { hook_ = hook; }

  void poll() override {
    if (any_signal) take_signals();
    if (terminal_) read_keys();
  }

  void wait(int64_t deadline_ns) override {
    if (!any_signal && !end_seen) {
      pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const nfds_t count = terminal_ ? 2 : 1;
      // A relative timeout worked out from the monotonic deadline (an
      // absolute one would not survive a faked clock), to the nanosecond:
      // the tone waits must wake within a tone period of their deadline.
      timespec timeout{};
      timespec* limit = nullptr;
      bool due = false;
      if (deadline_ns >= 0) {
        const int64_t left_ns = deadline_ns - monotonic_now_ns();
        due = left_ns <= 0;
        timeout.tv_sec = static_cast<time_t>(left_ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left_ns % 1'000'000'000);
        limit = &timeout;
      }
      if (!due) {
        const int ready = poll_until(fds, count, limit);
        if (ready > 0 && terminal_ && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
          terminal_lost();
        }
      }
    }
    poll();
  }

  bool end_requested() override { return end_seen != 0; }

  void flush_typeahead() override {
    if (terminal_) ::tcflush(STDIN_FILENO, TCIFLUSH);
    typeahead_.clear();
    held_.clear();
  }

  void read_key() override {
    while (terminal_ && !end_seen) {
      if (any_signal) {
        take_signals(false);
        if (interrupt_seen.exchange(0)) return;  // Ctrl+C is a key here too
        continue;
      }
      // A late answer is no key press; the keys read with it are dropped
      // with the one the prompt takes.
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n == 1) {
        if (!keys_of(std::string_view(&byte, 1)).empty()) return;
        continue;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        terminal_lost();
        return;
      }
      pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      // The Escape key alone looks like the start of an answer: when
      // nothing follows it soon, it was a key.
      const int ready = ::poll(fds, 2, held_.empty() ? -1 : HELD_PATIENCE_MS);
      if (ready == 0 && !release_held().empty()) return;
      if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) terminal_lost();
    }
  }

  void hand_over() override {
    if (terminal_) {
      // Keys still waiting in the terminal come after those we hold.
      read_keys();
      deliver_keys(release_held());
      TtouIgnored ttou;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
      arm_crash_settings(nullptr);
      give_back_typeahead();
    }
    // As system(3) does: the command alone gets Ctrl+C and Ctrl+\, and
    // Ctrl+Z stops the whole job, the command with us. An end signal is
    // still noted; the run ends once the command has ended.
    set_disposition(SIGINT, SIG_IGN);
    set_disposition(SIGQUIT, SIG_IGN);
    restore_start_disposition(SIGTSTP);
    restore_start_disposition(SIGCONT);
  }

  void take_back() override {
    install_handlers();
    stop_seen = 0;
    continue_seen = 0;
    if (terminal_) {
      TtouIgnored ttou;
      // A command that took the terminal for a job of its own and did not
      // give it back: we were its foreground job, so we take it again.
      if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
      // The settings the command left are those the user keeps.
      termios left{};
      if (::tcgetattr(STDIN_FILENO, &left) == 0) recorded_ = left;
      enter_run_mode();
    }
  }

  void end_run() override {
    if (terminal_) {
      read_keys();
      deliver_keys(release_held());
      TtouIgnored ttou;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
      arm_crash_settings(nullptr);
      give_back_typeahead();
    }
    restore_start_disposition(SIGTSTP);
    restore_start_disposition(SIGCONT);
    // SIGINT and the ending signals stay noted until the process has gone:
    // a Ctrl+C or an end signal in its last moments must not turn the exit
    // status 0 into a death by signal.
    hook_ = nullptr;
  }

 private:
  static void open_wake_pipe() {
    if (wake_pipe[0] >= 0) {
      drain_wake_pipe();
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) return;
    for (int fd : fds) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    wake_pipe[0] = fds[0];
    wake_pipe[1] = fds[1];
  }

  static void install_handlers() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (int s : KEY_SIGNALS) sigaddset(&action.sa_mask, s);
    for (int s : ending_signals()) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    auto take = [&](int s) {
      if (ignored_at_start(s) && s != SIGCONT) return;
      sigaction(s, &action, nullptr);
    };
    for (int s : KEY_SIGNALS) take(s);
    for (int s : ending_signals()) take(s);
  }

  static void set_disposition(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }

  void enter_run_mode() {
    TtouIgnored ttou;
    const termios mode = run_mode_of(recorded_);
    arm_crash_settings(&recorded_);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }

  // After a stop: continued in the background (bg), the terminal is the
  // shell's, and this call stops us again (SIGTTOU) until fg, as terminal
  // programs do.
  void retake_terminal() {
    const termios mode = run_mode_of(recorded_);
    arm_crash_settings(&recorded_);
    while (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
    }
  }

  // The terminal has gone (hung up, closed): nothing more can be read or
  // put back, and the run is to end as for SIGHUP.
  void terminal_lost() {
    terminal_ = false;
    arm_crash_settings(nullptr);
    end_seen = 1;
  }

  void take_signals(bool deliver = true) {
    any_signal = 0;
    drain_wake_pipe();
    if (stop_seen.exchange(0)) stop_here();
    if (continue_seen.exchange(0) && terminal_) {
      // Stopped and continued from elsewhere (SIGSTOP): whoever had the
      // terminal meanwhile may have changed its mode.
      retake_terminal();
    }
    if (deliver && interrupt_seen.exchange(0)) deliver_key(CTRL_C);
  }

  // Ctrl+Z: the terminal put back, the process stopped as the shell
  // expects, and everything taken again when it is continued.
  void stop_here() {
    if (terminal_) {
      TtouIgnored ttou;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
      arm_crash_settings(nullptr);
    }
    if (display_) display_->suspend();
    set_disposition(SIGTSTP, SIG_DFL);
    sigset_t stop_only, before;
    sigemptyset(&stop_only);
    sigaddset(&stop_only, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop_only, &before);
    ::raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    install_handlers();
    continue_seen = 0;
    if (terminal_) retake_terminal();
    if (display_) display_->resume();
  }

  // The keys among bytes from the terminal. While the display awaits an
  // answer that did not come in time, the answer is cut out wherever it
  // arrives; the start of one is held until the rest shows whether it is
  // one.
  std::string keys_of(std::string_view bytes) {
    held_.append(bytes);
    std::string keys;
    size_t at = 0;
    while (at < held_.size()) {
      if (replies_awaited()) {
        TerminalReply reply{};
        size_t length = 0;
        const ReplyMatch match = match_reply(std::string_view(held_).substr(at), reply, length);
        if (match == ReplyMatch::partial) break;
        if (match == ReplyMatch::whole && take_late_reply(reply)) {
          at += length;
          continue;
        }
      }
      keys += held_[at++];
    }
    held_.erase(0, at);
    return keys;
  }

  // What is held as the start of an answer counts as keys after all.
  std::string release_held() {
    std::string keys;
    keys.swap(held_);
    return keys;
  }

  void deliver_keys(const std::string& keys) {
    for (char byte : keys) deliver_key(static_cast<uint8_t>(byte));
  }

  void read_keys() {
    // Keys typed while the display waited for a cursor position report
    // come first.
    deliver_keys(keys_of(take_early_input()));
    char buffer[64];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        deliver_keys(keys_of(std::string_view(buffer, static_cast<size_t>(n))));
        if (static_cast<size_t>(n) < sizeof buffer) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) terminal_lost();
      return;
    }
  }

  void deliver_key(uint8_t byte) {
    const Key key = key_of_byte(byte);
    // Before the run watches the keyboard, its own keys mean nothing yet
    // and other keys are kept for later.
    const bool kept = hook_ ? hook_(key) : key == Key::other;
    if (kept && byte != CTRL_C && typeahead_.size() < MAX_TYPEAHEAD_BYTES) typeahead_ += byte;
  }

  // The keys the run did not take go back into the terminal's input, for
  // the command or the shell that reads it next. Kernels that refuse
  // TIOCSTI (Linux with dev.tty.legacy_tiocsti = 0) lose them.
  void give_back_typeahead() {
#ifdef TIOCSTI
    for (char c : typeahead_) {
      if (is_control_character(static_cast<uint8_t>(c))) continue;
      if (::ioctl(STDIN_FILENO, TIOCSTI, &c) != 0) break;
    }
#endif
    typeahead_.clear();
  }

  // A key that was ordinary for the run but that the settings put back give
  // a meaning of their own: given back, Ctrl+\ would kill the command with
  // SIGQUIT, Ctrl+Z stop it, Ctrl+S stop the terminal's output.
  bool is_control_character(uint8_t byte) const {
    auto is = [&](int index) {
      return recorded_.c_cc[index] != _POSIX_VDISABLE && recorded_.c_cc[index] == byte;
    };
    if ((recorded_.c_lflag & ISIG) && (is(VINTR) || is(VQUIT) || is(VSUSP))) return true;
#ifdef VDSUSP
    if ((recorded_.c_lflag & ISIG) && is(VDSUSP)) return true;
#endif
    return (recorded_.c_iflag & IXON) && (is(VSTOP) || is(VSTART));
  }

  Display* display_;
  KeyHook hook_ = nullptr;
  bool terminal_ = false;
  termios recorded_{};
  std::string typeahead_;
  std::string held_;  // the start of what may be a late answer
};

}  // namespace

bool end_signal_seen() { return end_seen != 0; }

bool wait_ready_or_end(int fd, short events, int64_t limit_ns) {
  const int64_t deadline_ns = limit_ns < 0 ? -1 : monotonic_now_ns() + limit_ns;
  while (!end_seen) {
    pollfd fds[2] = {{fd, events, 0}, {wake_pipe[0], POLLIN, 0}};
    timespec timeout{};
    timespec* limit = nullptr;
    if (deadline_ns >= 0) {
      const int64_t left_ns = deadline_ns - monotonic_now_ns();
      if (left_ns <= 0) return false;
      timeout.tv_sec = static_cast<time_t>(left_ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left_ns % 1'000'000'000);
      limit = &timeout;
    }
    if (poll_until(fds, 2, limit) < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return true;
    // A key signal: its flag stays set for the keyboard's next look; only
    // the wake-up bytes go, or the pipe would wake this wait for ever.
    if (fds[1].revents != 0) drain_wake_pipe();
  }
  return false;
}

bool wait_child_or_end(pid_t pid, int64_t limit_ns, int& status) {
  const int64_t deadline_ns = monotonic_now_ns() + limit_ns;
  auto left_ns = [&] { return std::max<int64_t>(0, deadline_ns - monotonic_now_ns()); };
  auto reaped = [&] {
    pid_t got = -1;
    do {
      got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // Gone from under us (reaped elsewhere, SIGCHLD ignored): it has ended,
    // its status unknown, taken as success.
    if (got < 0) status = 0;
    return got != 0;
  };
  if (reaped()) return true;
  int child_fd = -1;
#if defined(__linux__) && defined(SYS_pidfd_open)
  // Linux tells of the end of a child through a descriptor, so the wait
  // sleeps until it ends.
  child_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  // Elsewhere, the child is looked at every few milliseconds.
  constexpr int64_t LOOK_EVERY_NS = 5'000'000;
  bool ended = false;
  while (!end_signal_seen()) {
    const int64_t left = left_ns();
    if (left == 0) break;
    wait_ready_or_end(child_fd, POLLIN, child_fd >= 0 ? left : std::min(left, LOOK_EVERY_NS));
    if (reaped()) {
      ended = true;
      break;
    }
  }
  if (child_fd >= 0) ::close(child_fd);
  return ended;
}

Keyboard* posix_keyboard(Display* display) {
  static PosixKeyboard keyboard(display);
  return &keyboard;
}

}  // namespace platform

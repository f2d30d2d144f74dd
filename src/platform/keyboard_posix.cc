// The keyboard: the terminal on standard input and the signals that stand
// for keys or end the run.
//
// Ctrl+C reaches us as SIGINT (the terminal's interrupt character), so a
// break also comes through while the run is busy and when it is sent from
// elsewhere; Ctrl+S and Ctrl+P arrive as bytes (flow control is off). The
// signal handlers only set flags and write a byte to a pipe of our own, so
// that a sleeping wait() wakes at once; all the real work is done on the
// main thread at the next poll() or wait().
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/posix.h"
#include "platform/terminal_display_posix.h"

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

constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t CTRL_P = 0x10;
constexpr uint8_t CTRL_S = 0x13;
constexpr uint8_t CTRL_Z = 0x1A;

// Keys kept for the launched command and the shell; a terminal's input
// queue holds little more than this in canonical mode anyway.
constexpr size_t MAX_TYPEAHEAD_BYTES = 1024;

// The signals we take over, and whether each was ignored when the process
// started: a signal ignored then (nohup, a background job of a
// non-interactive shell) stays ignored.
constexpr int WATCHED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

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
    case SIGTERM:
    case SIGHUP:
      end_seen = 1;
      break;
    case SIGTSTP:
      stop_seen = 1;
      break;
    case SIGCONT:
      continue_seen = 1;
      break;
    default:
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
  mode.c_cc[VINTR] = CTRL_C;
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
    record_start_dispositions();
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
    if (terminal_) enter_run_mode();
    install_handlers();
    ::signal(SIGPIPE, SIG_IGN);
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
  }

  void read_key() override {
    while (terminal_ && !end_seen) {
      if (any_signal) {
        take_signals(false);
        if (interrupt_seen.exchange(0)) return;  // Ctrl+C is a key here too
        continue;
      }
      uint8_t byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n == 1) return;
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        terminal_lost();
        return;
      }
      pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      if (::poll(fds, 2, -1) > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        terminal_lost();
      }
    }
  }

  void hand_over() override {
    if (terminal_) {
      // Keys still waiting in the terminal come after those we hold.
      read_keys();
      TtouIgnored ttou;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
      give_back_typeahead();
    }
    // As system(3) does: the command alone gets Ctrl+C and Ctrl+\, and
    // Ctrl+Z stops the whole job, the command with us. An end signal is
    // still noted; the run ends once the command has ended.
    set_disposition(SIGINT, SIG_IGN);
    set_disposition(SIGQUIT, SIG_IGN);
    restore_disposition(SIGTSTP);
    restore_disposition(SIGCONT);
  }

  void take_back() override {
    restore_disposition(SIGQUIT);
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
      TtouIgnored ttou;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &recorded_);
      give_back_typeahead();
    }
    restore_disposition(SIGTSTP);
    restore_disposition(SIGCONT);
    // SIGINT, SIGTERM and SIGHUP stay noted until the process has gone: a
    // Ctrl+C or an end signal in its last moments must not turn the exit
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

  static void drain_wake_pipe() {
    char buffer[64];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
  }

  void record_start_dispositions() {
    if (dispositions_recorded_) return;
    dispositions_recorded_ = true;
    for (int s : WATCHED_SIGNALS) sigaction(s, nullptr, &start_action(s));
    sigaction(SIGQUIT, nullptr, &start_action(SIGQUIT));
  }

  struct sigaction& start_action(int signal_number) {
    return start_actions_[signal_number < MAX_SIGNAL ? signal_number : 0];
  }

  void install_handlers() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (int s : WATCHED_SIGNALS) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int s : WATCHED_SIGNALS) {
      if (start_action(s).sa_handler == SIG_IGN && s != SIGCONT) continue;
      sigaction(s, &action, nullptr);
    }
  }

  static void set_disposition(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }

  void restore_disposition(int signal_number) {
    sigaction(signal_number, &start_action(signal_number), nullptr);
  }

  void enter_run_mode() {
    TtouIgnored ttou;
    const termios mode = run_mode_of(recorded_);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }

  // After a stop: continued in the background (bg), the terminal is the
  // shell's, and this call stops us again (SIGTTOU) until fg, as terminal
  // programs do.
  void retake_terminal() {
    const termios mode = run_mode_of(recorded_);
    while (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
    }
  }

  // The terminal has gone (hung up, closed): nothing more can be read or
  // put back, and the run is to end as for SIGHUP.
  void terminal_lost() {
    terminal_ = false;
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

  void read_keys() {
    // Keys typed while the display waited for a cursor position report
    // come first.
    for (char byte : take_early_input()) deliver_key(static_cast<uint8_t>(byte));
    uint8_t buffer[64];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        for (ssize_t i = 0; i < n; i++) deliver_key(buffer[i]);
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

  static constexpr int MAX_SIGNAL = 65;
  Display* display_;
  KeyHook hook_ = nullptr;
  bool terminal_ = false;
  bool dispositions_recorded_ = false;
  termios recorded_{};
  std::string typeahead_;
  struct sigaction start_actions_[MAX_SIGNAL] {};
};

}  // namespace

Keyboard* posix_keyboard(Display* display) {
  static PosixKeyboard keyboard(display);
  return &keyboard;
}

}  // namespace platform

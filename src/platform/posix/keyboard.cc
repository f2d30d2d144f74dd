// The keyboard: the keys of the run's terminal and the signals that stand
// for keys or end the run.
//
// Ctrl+C reaches us as SIGINT (the terminal's interrupt character), so a
// break also comes through while the run is busy and when it is sent from
// elsewhere; Ctrl+S and Ctrl+P arrive as bytes (flow control is off). Every
// signal whose default would end the process ends the run instead, through
// its end sequence. The handlers (signals.cc) only set flags and wake the
// waits; all the real work is done here, on the main thread, at the next
// poll() or wait(). The terminal itself, its settings and the answers among
// its keys, is the Terminal's.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

namespace platform {

namespace {

constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t CTRL_P = 0x10;
constexpr uint8_t CTRL_S = 0x13;

// The bytes of one answer come together, within a few milliseconds even
// over a slow link; an Escape key with nothing after it for this long was
// typed.
constexpr int HELD_PATIENCE_MS = 100;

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

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

class PosixKeyboard : public Keyboard {
 public:
  PosixKeyboard(Terminal* terminal, Display* display) : terminal_(*terminal), display_(display) {}

  void start_run() override {
    reset_noted_signals();
    hook_ = nullptr;
    // A terminal on standard input is ours only when we are its foreground
    // job; started in the background we leave it alone and watch signals
    // only, so that the run is never stopped for touching it.
    terminal_.take_keys();
    // The handlers first: a signal that comes once the terminal is changed
    // must find them in place.
    install_run_handlers();
    install_crash_handlers();
    ::signal(SIGPIPE, SIG_IGN);
    terminal_.enter_run_mode();
  }

  void install_hook(KeyHook hook) override { hook_ = hook; }

  void poll() override {
    if (noted().any) take_signals();
    if (terminal_.has_keys()) read_keys();
  }

  void wait(int64_t deadline_ns) override {
    if (!noted().any && !noted().end) {
      pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const nfds_t count = terminal_.has_keys() ? 2 : 1;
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
        if (ready > 0 && terminal_.has_keys() &&
            (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
          terminal_lost();
        }
      }
    }
    poll();
  }

  bool end_requested() override { return noted().end != 0; }

  void flush_typeahead() override { terminal_.drop_keys(); }

  void read_key() override {
    while (terminal_.has_keys() && !noted().end) {
      if (noted().any) {
        take_signals(false);
        if (noted().interrupt.exchange(0)) return;  // Ctrl+C is a key here too
        continue;
      }
      // A late answer is no key press; the keys read with it are dropped
      // with the one the prompt takes.
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n == 1) {
        if (!terminal_.keys_of(std::string_view(&byte, 1)).empty()) return;
        continue;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        terminal_lost();
        return;
      }
      pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      // The Escape key alone looks like the start of an answer: when
      // nothing follows it soon, it was a key.
      const int ready = ::poll(fds, 2, terminal_.holds_partial() ? HELD_PATIENCE_MS : -1);
      if (ready == 0 && !terminal_.release_held().empty()) return;
      if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) terminal_lost();
    }
  }

  void hand_over() override {
    give_back_terminal();
    // As system(3) does: the command alone gets Ctrl+C and Ctrl+\, and
    // Ctrl+Z stops the whole job, the command with us. An end signal is
    // still noted; the run ends once the command has ended.
    set_disposition(SIGINT, SIG_IGN);
    set_disposition(SIGQUIT, SIG_IGN);
    restore_start_disposition(SIGTSTP);
    restore_start_disposition(SIGCONT);
  }

  void take_back() override {
    install_run_handlers();
    noted().stop = 0;
    noted().resumed = 0;
    if (terminal_.has_keys()) {
      terminal_.record_settings_left();
      terminal_.enter_run_mode();
    }
  }

  void end_run() override {
    give_back_terminal();
    restore_start_disposition(SIGTSTP);
    restore_start_disposition(SIGCONT);
    // SIGINT and the ending signals stay noted until the process has gone:
    // a Ctrl+C or an end signal in its last moments must not turn the exit
    // status 0 into a death by signal.
    hook_ = nullptr;
  }

 private:
  static NotedSignals& noted() { return noted_signals(); }

  // Before a command and at the end: keys still waiting in the terminal
  // come after those we hold, and all go back to it with its settings.
  void give_back_terminal() {
    if (!terminal_.has_keys()) return;
    read_keys();
    deliver_keys(terminal_.release_held());
    terminal_.put_back_settings();
    terminal_.give_back_keys();
  }

  // The terminal has gone (hung up, closed): nothing more can be read or
  // put back, and the run is to end as for SIGHUP.
  void terminal_lost() {
    terminal_.lose_keys();
    noted().end = 1;
  }

  void take_signals(bool deliver = true) {
    noted().any = 0;
    drain_wake_pipe();
    if (noted().stop.exchange(0)) stop_here();
    // Stopped and continued from elsewhere (SIGSTOP): whoever had the
    // terminal meanwhile may have changed its mode. Continued in the
    // background (bg), the terminal is the shell's, and setting it stops us
    // again (SIGTTOU) until fg, as terminal programs do.
    if (noted().resumed.exchange(0)) retake_terminal();
    if (deliver && noted().interrupt.exchange(0)) deliver_key(CTRL_C);
  }

  void retake_terminal() {
    if (terminal_.has_keys()) terminal_.retake_run_mode();
  }

  // Ctrl+Z: the terminal put back, the process stopped as the shell
  // expects, and everything taken again when it is continued.
  void stop_here() {
    terminal_.put_back_settings();
    if (display_) display_->suspend();
    set_disposition(SIGTSTP, SIG_DFL);
    sigset_t stop_only, before;
    sigemptyset(&stop_only);
    sigaddset(&stop_only, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop_only, &before);
    ::raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    install_run_handlers();
    noted().resumed = 0;
    retake_terminal();
    if (display_) display_->resume();
  }

  void deliver_keys(const std::string& keys) {
    for (char byte : keys) deliver_key(static_cast<uint8_t>(byte));
  }

  void read_keys() {
    bool lost = false;
    deliver_keys(terminal_.read_keys(lost));
    if (lost) noted().end = 1;
  }

  void deliver_key(uint8_t byte) {
    const Key key = key_of_byte(byte);
    // Before the run watches the keyboard, its own keys mean nothing yet
    // and other keys are kept for later.
    const bool kept = hook_ ? hook_(key) : key == Key::other;
    if (kept && byte != CTRL_C) terminal_.keep_key(byte);
  }

  Terminal& terminal_;
  Display* display_;
  KeyHook hook_ = nullptr;
};

}  // namespace

Keyboard* posix_keyboard(Terminal* terminal, Display* display) {
  static PosixKeyboard keyboard(terminal, display);
  return &keyboard;
}

}  // namespace platform

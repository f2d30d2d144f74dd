// The keyboard: the keys of the run's terminal and the signals that stand
// for keys or end the run.
//
// The terminal's line discipline is the keyboard hook: Ctrl+C reaches us
// as SIGINT (the interrupt character), so a break also comes through while
// the run is busy and when it is sent from elsewhere; Ctrl+P as SIGQUIT
// (the quit character, told from a SIGQUIT sent by a process); Ctrl+Z as
// SIGTSTP; Ctrl+S as the stop of output, looked for at every check point
// and wait. The line discipline signals the terminal's whole foreground
// group, so the run is that group alone while it owns the terminal
// (foreground_group.h): a batch file's shell and a pipeline's partner never
// see the run's keys, and a Ctrl+Z is handed on to the job around the run,
// which the shell then sees stopped. The run reads no other key: they wait
// in the terminal's input, whole, in order and edited as the user's
// settings edit them, for the command or the shell, and the kernel keeps
// them without TIOCSTI. Only a pause reads a key, the one that ends it, and
// the closing prompt its one key. Every signal whose default would end the
// process ends the run instead, through its end sequence. The handlers
// (signals.cc) only set flags and wake the waits; all the real work is done
// here, on the main thread, at the next poll() or wait(). The terminal
// itself, its settings and the answers among its keys, is the Terminal's.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/posix/foreground_group.h"
#include "platform/posix/posix.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

namespace platform {

namespace {

// How soon a Ctrl+S is seen while the run sleeps: the stop of output wakes
// no one.
constexpr int64_t PAUSE_LOOK_NS = 20'000'000;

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
    change_disposition(SIGPIPE, SIG_IGN);
    // The run the terminal's foreground alone, before its keys raise
    // signals there.
    if (terminal_.has_keys()) group_.take(STDIN_FILENO);
    terminal_.enter_run_mode();
  }

  void install_hook(KeyHook hook) override { hook_ = hook; }

  void poll() override { look(); }

  void wait(int64_t deadline_ns) override {
    // Keys are read only when the terminal does not carry them, or while
    // paused (a wait with no deadline), for the key that ends the pause.
    const bool line = terminal_.has_keys() && !terminal_.keys_read();
    if (!line) {
      sleep_until(deadline_ns, terminal_.has_keys());
      look();
      return;
    }
    // The stop of output wakes no one: looked for every PAUSE_LOOK_NS.
    for (;;) {
      const int64_t now = monotonic_now_ns();
      if (deadline_ns >= 0 && now >= deadline_ns) {
        look();
        return;
      }
      const int64_t slice =
          deadline_ns < 0 ? now + PAUSE_LOOK_NS : std::min(deadline_ns, now + PAUSE_LOOK_NS);
      // Again after a stop, which puts the user's settings back.
      if (deadline_ns < 0) begin_pause(false);
      sleep_until(slice, deadline_ns < 0);
      bool event = look();
      if (paused_ && take_key_ending_pause()) event = true;
      if (event || noted().end || !terminal_.has_keys()) return;
    }
  }

  bool end_requested() override { return noted().end != 0; }

  void flush_typeahead() override { terminal_.drop_keys(); }

  void read_key() override {
    end_pause();
    // A late answer is no key press: it is waited for and dropped first.
    terminal_.settle_answers();
    if (take_key_read_early()) return;
    wait_for_one_key();
    terminal_.read_keys_one_by_one(false);
  }

  void hand_over() override {
    end_pause();
    give_back_terminal(true);
    // The command runs in the caller's group, as it would without the run.
    group_.give_back();
    // As system(3) does: the command alone gets Ctrl+C and Ctrl+\, and
    // Ctrl+Z stops the whole job, the command with us. An end signal is
    // still noted; the run ends once the command has ended.
    change_disposition(SIGINT, SIG_IGN);
    change_disposition(SIGQUIT, SIG_IGN);
    restore_start_disposition(SIGTSTP);
    restore_start_disposition(SIGCONT);
  }

  void take_back() override {
    install_run_handlers();
    noted().stop = 0;
    noted().resumed = 0;
    if (!terminal_.has_keys()) return;
    if (stop_while_elsewhere()) terminal_.record_settings_left();
    take_terminal_again();
  }

  void end_run() override {
    end_pause();
    give_back_terminal(false);
    group_.give_back();
    restore_start_disposition(SIGTSTP);
    restore_start_disposition(SIGCONT);
    // SIGINT and the ending signals stay noted until the process has gone:
    // a Ctrl+C or an end signal in its last moments must not turn the exit
    // status 0 into a death by signal.
    hook_ = nullptr;
  }

 private:
  static NotedSignals& noted() { return noted_signals(); }

  // The signals taken, the keys read meanwhile handed to the hook, Ctrl+S
  // looked for; true when any of them came.
  bool look() {
    bool event = false;
    if (noted().any) {
      take_signals();
      event = true;
    }
    if (!terminal_.has_keys()) return event;
    terminal_.take_answers_come();
    event = read_keys() || event;
    if (terminal_.take_pause()) {
      deliver_key(CTRL_S);
      event = true;
    }
    return event;
  }

  // Sleeps until deadline_ns (none when negative), a signal, or, with
  // keys, a key in the terminal; a terminal hung up ends the run.
  void sleep_until(int64_t deadline_ns, bool keys) {
    if (noted().any || noted().end) return;
    pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (!keys) fds[1].events = 0;  // a hang-up still shows
    const nfds_t count = terminal_.has_keys() ? 2 : 1;
    // A relative timeout worked out from the monotonic deadline (an
    // absolute one would not survive a faked clock), to the nanosecond:
    // the tone waits must wake within a tone period of their deadline.
    timespec timeout{};
    timespec* limit = nullptr;
    if (deadline_ns >= 0) {
      const int64_t left_ns = deadline_ns - monotonic_now_ns();
      if (left_ns <= 0) return;
      timeout = timespec_of_ns(left_ns);
      limit = &timeout;
    }
    const int ready = poll_until(fds, count, limit);
    // As at the prompt: a byte whose flag was already taken goes.
    if (ready > 0 && (fds[0].revents & POLLIN)) drain_wake_pipe();
    if (ready > 0 && terminal_.has_keys() && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      terminal_lost();
    }
  }

  // Before a command and at the end: keys still waiting in the terminal
  // come after those we hold, and all go back to it with its settings.
  void give_back_terminal(bool for_command) {
    if (!terminal_.has_keys()) return;
    terminal_.settle_answers();
    read_keys();
    deliver_keys(terminal_.release_held());
    terminal_.put_back_settings();
    terminal_.give_back_keys(for_command);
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
    // terminal meanwhile may have changed its mode.
    if (noted().resumed.exchange(0)) take_terminal_again();
    if (deliver && noted().interrupt.exchange(0)) deliver_key(CTRL_C);
    if (deliver && noted().quit_key.exchange(0)) deliver_key(CTRL_P);
  }

  // The terminal the run's again, once it is: continued in the background
  // (bg), the terminal is the shell's, and the run stops again until fg.
  void take_terminal_again() {
    if (!terminal_.has_keys()) return;
    if (!stop_while_elsewhere()) {
      terminal_.lose_keys();
      return;
    }
    group_.take(STDIN_FILENO);
    terminal_.enter_run_mode();
  }

  // While another group has the terminal (the shell's, the job sent to the
  // background), the run stops with its job, as the terminal stops a job
  // that would change its settings. False where the stop cannot be (the
  // job's group orphaned, no shell to continue it): the terminal is no
  // longer the run's.
  bool stop_while_elsewhere() {
    if (!foreground_elsewhere(STDIN_FILENO)) return true;
    group_.give_back();
    while (foreground_elsewhere(STDIN_FILENO)) {
      if (!stop_the_job(true)) return false;
    }
    return true;
  }

  // Stops the run with the job around it (whole_job: the caller's group,
  // which the run is back in), as the shell expects of a Ctrl+Z; true once
  // continued, false when the stop was not taken (a group with no shell to
  // continue it discards it).
  bool stop_the_job(bool whole_job) {
    change_disposition(SIGTSTP, SIG_DFL);
    sigset_t stop_only, before;
    sigemptyset(&stop_only);
    sigaddset(&stop_only, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop_only, &before);
    noted().resumed = 0;
    if (whole_job) {
      ::kill(0, SIGTSTP);
    } else {
      ::raise(SIGTSTP);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    install_run_handlers();
    return noted().resumed.exchange(0) != 0;
  }

  // Ctrl+Z: the keys typed dropped and the terminal put back, as the kernel
  // does at a suspend; the stop handed on to the job around the run; and
  // everything taken again when it is continued. Answers still coming must
  // not reach the shell.
  void stop_here() {
    end_pause();
    terminal_.settle_answers();
    terminal_.drop_keys_at_stop();
    terminal_.put_back_settings();
    if (display_) display_->suspend();
    const bool whole_job = group_.taken();
    group_.give_back();
    stop_the_job(whole_job);
    take_terminal_again();
    // What stopped in the run's own group with it (a sound process).
    group_.continue_own();
    noted().resumed = 0;
    if (display_) display_->resume();
  }

  // A pause reads the key that ends it, from the Ctrl+S on; a wait with
  // no deadline is one. The keys waiting when Ctrl+S is seen were typed
  // before it (counted): kept, to be given back with the others. Where they
  // cannot be (no TIOCSTI) they stay in the terminal, and the first key
  // typed after them ends the pause and stays too. The keys are edited
  // again once a key has ended the pause.
  void begin_pause(bool count_typed_before) {
    if (paused_ || !terminal_.has_keys() || terminal_.keys_read()) return;
    paused_ = true;
    terminal_.read_keys_one_by_one(true);
    typed_before_pause_ = count_typed_before ? terminal_.keys_waiting() : 0;
    if (typed_before_pause_ > 0 && terminal_.can_give_back()) {
      terminal_.keep_keys_waiting();
      typed_before_pause_ = 0;
    }
  }

  void end_pause() {
    if (!paused_) return;
    paused_ = false;
    terminal_.read_keys_one_by_one(false);
  }

  // A key handed to the hook: one that ends a pause ends the reading of
  // keys one by one, and Ctrl+S begins it.
  bool hand_to_hook(Key key) {
    // Before the run watches the keyboard, its own keys mean nothing yet
    // and other keys are kept for later.
    if (!hook_) return key == Key::other;
    const bool kept = hook_(key);
    if (key == Key::pause_key) begin_pause(true);
    if (key == Key::other || key == Key::break_key) end_pause();
    return kept;
  }

  bool take_key_ending_pause() {
    if (typed_before_pause_ == 0) {
      const std::string key = read_one_key();
      if (key.empty()) return false;
      deliver_whole_key(key);
      return true;
    }
    if (terminal_.keys_waiting() <= typed_before_pause_) return false;
    hand_to_hook(Key::other);
    return true;
  }

  // Keys read on the way to the answers were typed at the prompt: the
  // first ends it, those after it are kept.
  bool take_key_read_early() {
    bool lost = false;
    const std::string typed = terminal_.read_keys(lost);
    if (typed.empty()) return false;
    const size_t whole = std::max<size_t>(1, whole_key_length(typed));
    for (size_t i = whole; i < typed.size(); i++) {
      terminal_.keep_key(static_cast<uint8_t>(typed[i]));
    }
    return true;
  }

  void wait_for_one_key() {
    while (terminal_.has_keys() && !noted().end) {
      if (noted().any) {
        take_signals(false);
        // Ctrl+C and Ctrl+P are keys here too.
        if (noted().interrupt.exchange(0) || noted().quit_key.exchange(0)) return;
        continue;
      }
      // Again after a stop, which puts the user's settings back.
      terminal_.read_keys_one_by_one(true);
      if (terminal_.take_pause()) return;  // Ctrl+S
      if (!read_one_key().empty()) return;
      if (!terminal_.has_keys()) break;
      pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const bool line = !terminal_.keys_read();
      const int ready = ::poll(fds, 2, line ? static_cast<int>(PAUSE_LOOK_NS / 1'000'000) : -1);
      // A handler sets its flag before it writes the wake-up byte: a byte
      // with no flag left to take (the flag taken before the byte came) is
      // drained here, or it would wake this wait for ever.
      if (ready > 0 && (fds[0].revents & POLLIN)) drain_wake_pipe();
      if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) terminal_lost();
    }
  }

  void deliver_keys(const std::string& keys) {
    for (char byte : keys) deliver_key(static_cast<uint8_t>(byte));
  }

  bool read_keys() {
    bool lost = false;
    const std::string keys = terminal_.read_keys(lost);
    deliver_keys(keys);
    if (lost) noted().end = 1;
    return !keys.empty() || lost;
  }

  // One whole key from the terminal, the answers among its bytes cut out;
  // empty when none has come. An escape sequence or a character still
  // coming is waited for a moment.
  std::string read_one_key() {
    std::string key;
    while (terminal_.has_keys()) {
      const size_t whole = whole_key_length(key);
      if (whole > 0) {
        // Bytes past the key (released at once from what was held) are
        // keys of their own, kept.
        for (size_t i = whole; i < key.size(); i++)
          terminal_.keep_key(static_cast<uint8_t>(key[i]));
        key.resize(whole);
        return key;
      }
      char byte = 0;
      const int got = terminal_.read_byte(byte);
      if (got < 0) {
        terminal_lost();
        break;
      }
      if (got == 1) {
        key += terminal_.keys_of(std::string_view(&byte, 1));
        continue;
      }
      if (key.empty() && !terminal_.holds_partial()) break;
      pollfd p{STDIN_FILENO, POLLIN, 0};
      // A handler (an ended child's) does not end the patience.
      int ready = 0;
      while ((ready = ::poll(&p, 1, ANSWER_PATIENCE_MS)) < 0 && errno == EINTR) {
      }
      if (ready > 0) continue;
      // Nothing more: what came is the key (an Escape alone, a sequence
      // broken off).
      key += terminal_.release_held();
      return key;
    }
    return key;
  }

  // A key read whole while paused: one key to the hook, all its bytes
  // kept should the hook not take it.
  void deliver_whole_key(const std::string& key) {
    const uint8_t first = static_cast<uint8_t>(key[0]);
    if (key.size() == 1) {
      deliver_key(first);
      return;
    }
    const bool kept = hand_to_hook(Key::other);
    if (kept) {
      for (char byte : key) terminal_.keep_key(static_cast<uint8_t>(byte));
    }
  }

  void deliver_key(uint8_t byte) {
    const bool kept = hand_to_hook(key_of_byte(byte));
    if (kept && byte != CTRL_C) terminal_.keep_key(byte);
  }

  Terminal& terminal_;
  Display* display_;
  KeyHook hook_ = nullptr;
  ForegroundGroup group_;
  bool paused_ = false;
  int typed_before_pause_ = 0;  // bytes waiting when the pause began
};

}  // namespace

Keyboard* posix_keyboard(Terminal* terminal, Display* display) {
  static PosixKeyboard keyboard(terminal, display);
  return &keyboard;
}

}  // namespace platform

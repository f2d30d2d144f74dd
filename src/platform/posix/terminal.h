// The terminal of a run, owned in one place: the descriptor the display
// draws on and standard input the keys come from (as a rule the same
// terminal). It asks the questions and reads the answers, and hands each
// other job to a part of its own: the splitter of answers from keys
// (reply_splitter.h), standard input's settings (key_settings.h), the keys
// kept for whoever reads the terminal next (kept_keys.h) and the echo of
// the display's terminal where it is another (echo_quieting.h). The
// display and the keyboard each hold the same Terminal; nothing else of the
// terminal is shared between them. Private to the POSIX side and its
// tests.
#pragma once

#include <signal.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/posix/echo_quieting.h"
#include "platform/posix/kept_keys.h"
#include "platform/posix/key_settings.h"
#include "platform/reply_splitter.h"

namespace platform {

class Terminal {
 public:
  // fd: the terminal the display draws on and asks its questions of, open
  // for reading and writing; negative when there is none. It stays open
  // when the Terminal goes.
  explicit Terminal(int fd, int report_limit_ms = CURSOR_REPORT_LIMIT_MS);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }

  // ---- Questions and answers (the display's side) ----

  // Whether questions can be asked now: the descriptor is a terminal, and
  // we are its foreground job (the terminal would stop a run in the
  // background for reading from it).
  bool can_ask() const;
  // Asks the questions, the cursor position report last, and waits up to
  // the limit for the report; true with its row and column. A terminal that
  // has answered once is waited for as long as late answers are looked
  // for. Keys read meanwhile are kept, in the order they came, for the
  // keyboard.
  bool ask_cursor_position(const Questions& questions, int& row, int& column);
  // Whether an answer asked for has not come within the limit: a slow
  // terminal sends it later, among the keys.
  bool answers_awaited() const { return splitter_.answers_awaited(); }
  // Before anyone else reads the terminal: the answers still awaited are
  // waited for, up to LATE_ANSWER_LIMIT_MS after their question, and taken
  // out of its input; given up after that. The keys read on the way to
  // them are kept as those read while a report was awaited.
  void settle_answers();
  // The same for the answers that have come by now, without waiting: a
  // late answer that tells of a mode is known at once (for a crash).
  void take_answers_come();
  // The modes found so far, the defaults where the terminal has not said.
  const FoundModes& modes_found() const { return splitter_.modes_found(); }
  // Called when a late answer has changed the modes found (the display
  // makes what a crash puts back again).
  void on_modes_changed(std::function<void()> listener) {
    splitter_.on_modes_changed(std::move(listener));
  }
  // The keys read while a report was awaited, not yet taken; emptied.
  std::string take_early_input();

  // ---- The keys (standard input) ----

  // At the run's start: standard input's terminal is ours when we are its
  // foreground job; its settings are recorded then. False otherwise (no
  // terminal, a run in the background), and the keys are left alone.
  bool take_keys();
  bool has_keys() const { return settings_.has_keys(); }
  // The terminal has gone (hung up, closed): nothing more is read or put
  // back.
  void lose_keys();
  // The run's mode, made from the settings recorded: keys not echoed, the
  // run's own keys carried by the line discipline (Ctrl+C the interrupt,
  // Ctrl+P the quit character, Ctrl+Z the suspend character, Ctrl+S the
  // stop of output), so that the run reads no key the command or the shell
  // should get, and those keys edited as the user's settings edit them.
  // Where a signal those keys would raise was ignored at start, the keys
  // are read one by one instead (keys_read()). Armed for a crash first.
  void enter_run_mode();
  // Whether the run reads every key (given back with TIOCSTI), rather than
  // leaving them in the terminal.
  bool keys_read() const { return settings_.keys_read(); }
  // While the run waits for one key (a pause, the closing prompt), the
  // keys are read one by one, unedited; the run's own keys are still
  // carried by the line discipline.
  void read_keys_one_by_one(bool on);
  // How many bytes wait in standard input: all of them while the keys are
  // read one by one, the whole lines only while they are edited.
  int keys_waiting() const { return settings_.keys_waiting(); }
  // Whether keys read can be given back (the kernel allows TIOCSTI here).
  bool can_give_back() const;
  // The keys waiting read and kept, as those read while a report was
  // awaited are, to be given back.
  void keep_keys_waiting();
  // Ctrl+S, carried as the stop of output: true once when output has been
  // stopped by it since the last look, and output goes on again at once.
  bool take_pause() { return settings_.take_pause(); }
  // The same look made before the display writes, so that a write never
  // waits on a stopped terminal; what it finds is kept for take_pause().
  // The display's terminal stopped where the run does not carry Ctrl+S
  // (standard input is no terminal, or another one) holds the write until
  // its output goes on, or an end signal comes.
  void keep_output_going();
  // The settings recorded put back (before a command, at a stop, at the end).
  void put_back_settings() { settings_.put_back(); }
  // The settings a command left are those the user keeps.
  void record_settings_left() { settings_.record_left(); }
  // Whether the settings recorded treat byte as one of their control
  // characters (interrupt, quit, suspend, flow control).
  bool is_control_character(uint8_t byte) const { return settings_.is_control_character(byte); }

  // Reads what standard input holds now, without waiting, and gives the
  // keys among it, the keys read while a report was awaited first.
  // lost is set when the terminal has gone.
  std::string read_keys(bool& lost);
  // The keys among bytes read from the terminal: an awaited answer is cut
  // out wherever it comes, and the start of one is held until the rest
  // shows whether it is one.
  std::string keys_of(std::string_view bytes);
  // What is held as the start of an answer counts as keys after all.
  std::string release_held() { return splitter_.release_held(); }
  bool holds_partial() const { return splitter_.holds_partial(); }
  // Reads one byte of standard input, without waiting: 1, 0 when none is
  // there, -1 when the terminal has gone.
  int read_byte(char& byte);

  // The keys kept for the command or the shell that reads the terminal
  // next, given back into its input when the run hands it over. Echoed:
  // shown as the terminal's own editing shows what it is typed (for a
  // launched command, which as a rule reads with that editing); otherwise
  // left to the reader to show (the shell after the run, whose line editing
  // shows what it reads).
  void keep_key(uint8_t byte) { kept_.keep(byte); }
  void give_back_keys(bool echoed) { kept_.give_back(echoed, settings_); }
  // A break: every key typed and not yet read by anyone is dropped.
  void drop_keys();
  // A suspend (Ctrl+Z): the same, as the kernel does at a suspend unless
  // the user's settings keep the input then (NOFLSH).
  void drop_keys_at_stop();

  // ---- Echo, where standard input is not this terminal ----

  // Keys typed on the display's terminal must not be echoed onto the
  // screen while the run draws. The keyboard's run mode sees to it when it
  // is standard input; otherwise this does, with the settings found put
  // back by restore_echo(), which also gives back the keys read from it on
  // the way to its answers. A run in the background leaves it alone.
  void quiet_echo();
  void restore_echo();

  // ---- What a crash puts back on the display's terminal ----
  void arm_crash_bytes(std::string_view bytes);

 private:
  enum class Read : uint8_t { byte, quiet, interrupted, ended };
  Read read_answer_byte(int64_t limit_ms, char& byte);
  bool start_round(termios& saved);
  bool await_report(int64_t asked_ns, int& row, int& column);
  void after_reading(const termios& saved);
  std::string read_waiting(bool& lost);
  void give_back_display_keys();
  void wait_for_output_room();
  void read_answers(bool wait);
  bool keys_on_display_terminal() const;

  int fd_;
  int report_limit_ms_;
  bool answered_once_ = false;  // a report has come: the terminal answers

  ReplySplitter splitter_;
  std::string early_;  // read while a report was awaited: keys
  KeySettings settings_;
  KeptKeys kept_;
  EchoQuieting echo_;
  mutable int8_t same_terminal_ = -1;  // keys_on_display_terminal(), once known
};

}  // namespace platform

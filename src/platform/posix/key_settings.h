// The settings of standard input's terminal: recorded as the user keeps
// them, changed to the run's mode while the run reads its keys, put back
// (before a command, at a stop, at the end), and armed for a crash to put
// back while they are changed. Private to the POSIX side.
#pragma once

#include <termios.h>

#include <cstdint>

namespace platform {

// A mode that reads what has come without waiting and echoes nothing.
termios reading_mode_of(const termios& settings);

class KeySettings {
 public:
  // At the run's start: standard input's terminal is ours when we are its
  // foreground job; its settings are recorded then. False otherwise (no
  // terminal, a run in the background), and the keys are left alone.
  bool take();
  bool has_keys() const { return keys_; }
  // The terminal has gone (hung up, closed): nothing more is put back.
  void lose();
  // The run's mode (terminal.h, enter_run_mode()); answers_awaited: the
  // keys are read as they come, not edited, while an answer is awaited.
  void enter_run_mode(bool answers_awaited);
  bool in_run_mode() const { return in_run_mode_; }
  // The run's mode made again, where the run is in it, for what has
  // changed (the keys read one by one, the answers awaited).
  void renew_run_mode(bool answers_awaited);
  // Whether the run reads every key, rather than leaving them in the
  // terminal: a signal its keys would raise was ignored at start.
  bool keys_read() const { return keys_ && !line_keys_; }
  void read_keys_one_by_one(bool on, bool answers_awaited);
  // How many bytes wait in standard input.
  int keys_waiting() const;
  // Whether the settings recorded drop the input at a suspend (no NOFLSH).
  bool drop_input_at_stop() const { return keys_ && !(recorded_.c_lflag & NOFLSH); }
  void put_back();
  void record_left();
  bool is_control_character(uint8_t byte) const;
  // Ctrl+S, carried as the stop of output (terminal.h, take_pause()).
  bool take_pause();
  // Whether the run carries Ctrl+S as the stop of output.
  bool carries_pause() const { return keys_ && line_keys_; }
  // The look take_pause() makes, kept for it (terminal.h,
  // keep_output_going()).
  void look_for_pause();
  // An ending on a signal takes no pause: the stop of output is turned
  // off, and output stopped by a Ctrl+S already taken started again, so
  // that no write of the ending waits for a key.
  void end_output_stops();

 private:
  void set_run_mode(bool answers_awaited);

  bool keys_ = false;
  bool line_keys_ = false;
  bool in_run_mode_ = false;
  bool one_by_one_ = false;
  bool pause_seen_ = false;
  bool stops_ended_ = false;  // end_output_stops(), until put_back()
  termios recorded_{};        // standard input's settings, as the user keeps them
};

}  // namespace platform

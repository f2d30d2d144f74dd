// The in-memory machine: every platform service of the program, played on
// virtual time with a cell grid, a keyboard, a speaker and a host that the
// tests set up and read. A whole run takes microseconds and no terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace memory {

// Wall clock and monotonic clock on one virtual time line. The wall clock
// reads wall_start plus the virtual time elapsed, unless readings are
// scripted, which are then taken one per call.
class MemoryClock : public platform::Clock {
 public:
  platform::ClockReading time_of_day() override;
  int64_t monotonic_ns() override { return now_ns; }

  void set_time(int hours, int minutes, int seconds, int hundredths = 0);
  void advance_ns(int64_t ns) { now_ns += ns; }

  int64_t now_ns = 1'000'000'000;
  int64_t wall_start_hundredths = 0;  // at wall_start_ns
  int64_t wall_start_ns = 1'000'000'000;
  std::deque<platform::ClockReading> scripted;
  int readings = 0;
};

// The screen as a terminal would show it: applies every display operation
// to a grid of its own, which starts filled with what the shell left.
class MemoryDisplay : public platform::Display {
 public:
  MemoryDisplay(int width = 80, int height = 25);
  int width() override { return width_; }
  int height() override { return height_; }
  bool cursor_position(int& row, int& column) override;
  void begin_drawing() override;
  void show_cells(int row, int column, const platform::Cell* cells, int count) override;
  void scroll_up(int top, int bottom, uint8_t attribute) override;
  void fill_rows(int top, int bottom, uint8_t attribute) override;
  void release(int row, int column, uint8_t attribute) override;
  void suspend() override { suspends++; }
  void resume() override { resumes++; }
  void close(int row, int column) override;
  bool places_cells() override { return places; }
  void show_stream(const uint8_t* bytes, size_t count) override {
    stream.append(reinterpret_cast<const char*>(bytes), count);
  }

  platform::Cell& at(int row, int column);
  // The characters of one row, columns 1 to width.
  std::string row_text(int row);

  int width_, height_;
  std::vector<platform::Cell> grid;
  // The answer to a cursor position report; none when answers is false.
  bool answers = true;
  int report_row = 1, report_column = 1;
  bool cursor_visible = true;
  int cursor_row = 0, cursor_column = 0;  // where it was last shown
  bool drawing = false, released = false, closed = false;
  int begins = 0, scrolls = 0, suspends = 0, resumes = 0;
  uint8_t release_attribute = 0;
  // false: a terminal without cursor addressing, which takes the texts as
  // a stream; what it was given is kept in stream.
  bool places = true;
  std::string stream;
  std::vector<std::string> log;  // one line per operation
};

// Key presses at virtual times. wait() moves the clock on to the deadline or
// to the next press, whichever comes first.
class MemoryKeyboard : public platform::Keyboard {
 public:
  explicit MemoryKeyboard(MemoryClock& clock) : clock_(clock) {}
  void start_run() override { started = true; }
  void install_hook(platform::KeyHook h) override { hook = h; }
  void poll() override;
  void wait(int64_t deadline_ns) override;
  bool end_requested() override;
  void flush_typeahead() override;
  void read_key() override;
  void hand_over() override { hand_overs++; }
  void take_back() override { take_backs++; }
  void end_run() override { ended = true; }

  // A key pressed at a virtual time (now when at_ns is 0).
  void press(platform::Key key, int64_t at_ns = 0);

  struct Press {
    int64_t at_ns;
    platform::Key key;
  };
  std::deque<Press> presses;
  int64_t end_request_at_ns = -1;  // SIGTERM at that time
  platform::KeyHook hook = nullptr;
  bool started = false, ended = false;
  int hand_overs = 0, take_backs = 0, flushes = 0, keys_read = 0, waits = 0;
  // The keys the hook left as type-ahead, in order.
  std::vector<platform::Key> kept;
  std::function<void()> while_reading_key;  // what happens during read_key

 private:
  void deliver_due();
  MemoryClock& clock_;
};

// Records what was sounded against virtual time.
class MemorySpeaker : public platform::Speaker {
 public:
  explicit MemorySpeaker(MemoryClock& clock) : clock_(clock) {}
  void prepare() override { prepared = true; }
  void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) override;
  void silence() override;
  void release() override { releases++; }
  // heard_ns, or heard_after_ns past the end of the last sound when that is
  // set: a device that plays behind the timeline.
  int64_t sound_heard_ns() override;

  struct Sound {
    int64_t epoch_ns, start_period;
    int divisor, periods;
    int64_t called_at_ns;
  };
  std::vector<Sound> sounds;
  std::vector<int64_t> silences;  // virtual times
  bool prepared = false;
  int releases = 0;
  int64_t heard_ns = 0;         // -1: the device cannot tell yet
  int64_t heard_after_ns = -1;  // unset
  int heard_asked = 0;

 private:
  MemoryClock& clock_;
};

// The process: command tail, standard output and printer as byte strings,
// environment, and the interpreter runs asked for.
class MemoryHost : public platform::Host {
 public:
  std::string command_tail() override { return tail; }
  // A tail set directly has each byte typed as it stands.
  std::vector<std::string> typed_columns() override;
  bool stdout_is_console() override { return stdout_console; }
  bool stdin_is_console() override { return stdin_console; }
  int write_stdout(const uint8_t* bytes, size_t count) override;
  int write_printer(const uint8_t* bytes, size_t count) override;
  int close_printer() override {
    printer_closed = true;
    return close_error;
  }
  std::vector<std::string> environment() override { return env; }
  int run_interpreter(const std::string& interpreter, const std::string& command_line) override;
  std::string code_location(const void*) override { return "0001:2345"; }

  // The tail from words, as the POSIX host builds it.
  void set_arguments(const std::vector<std::string>& words);

  std::string tail;
  std::vector<std::string> typed;  // the bytes typed for each byte of tail
  bool stdout_console = true, stdin_console = true;
  std::string out;       // all bytes written to standard output
  int stdout_error = 0;  // returned by every write when set
  std::string printed;
  int printer_error = 0;
  bool printer_closed = false;
  int close_error = 0;  // returned by close_printer
  std::vector<std::string> env;
  struct Run {
    std::string interpreter, command_line;
  };
  std::vector<Run> runs;
  int run_result = 0;
  std::function<void()> while_running;  // what the command does
};

// All of it together, installed as the machine while it lives.
class MemoryMachine {
 public:
  MemoryMachine();
  ~MemoryMachine();

  MemoryClock clock;
  MemoryDisplay display;
  MemoryKeyboard keyboard{clock};
  MemorySpeaker speaker{clock};
  MemoryHost host;
  platform::Machine machine;
};

}  // namespace memory

// The machine Horalux runs on, as the program sees it: a clock, a display, a
// keyboard, a speaker and the host process. The schedule, screen and launch
// code reach the machine only through these services; main() plugs in the
// platform's side and the tests plug in an in-memory machine.
// No platform type appears here.
//
// A platform is one folder of src/platform/ (posix/, win32/), chosen by the
// build's HORALUX_PLATFORM_FOLDER, and provides: the five services below
// (Clock, Display, Keyboard, Speaker, Host), each to the letter of its
// comments; the four functions after them (native_machine,
// native_command_line, native_slash_help, end_native_process); and a C++20
// compiler and library with exceptions and threads. The program raises its
// endings as C++ exceptions from its own code and catches them at its top;
// a service reports its failures by the error numbers it returns, never by
// throwing; what the library throws (std::bad_alloc, the std::system_error
// of a thread refused) ends the run as the nearest error (launch/ending.h).
// The program itself runs on the main thread alone and calls every service
// there; a platform may run threads of its own (the audio), which reach the
// program only through the key hook. Integers of 64 bits, and float and double arithmetic that
// rounds at each operation as IEEE 754 has it (checked below), are all the program asks of the
// processor.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/errors.h"

// Times are held in single precision and rounded at each step: a processor
// that keeps intermediate results wider (the x87 unit) gives other times.
static_assert(FLT_EVAL_METHOD == 0, "float and double arithmetic must round at each operation");

namespace platform {

// The shell of a POSIX system: the interpreter without COMSPEC.
constexpr const char* POSIX_SHELL = "/bin/sh";

// The local time of day as the clock reports it.
struct ClockReading {
  int hours;       // 0 to 23
  int minutes;     // 0 to 59
  int seconds;     // 0 to 59
  int hundredths;  // 0 to 99
};

class Clock {
 public:
  virtual ~Clock() = default;
  // One reading of the real-time clock per call; nothing is cached.
  virtual ClockReading time_of_day() = 0;
  // A count of nanoseconds that never goes back; the tone player's time base.
  virtual int64_t monotonic_ns() = 0;
};

// One character cell of the screen: a code page 437 byte and its attribute
// (foreground in bits 0-3, background in bits 4-6, blink in bit 7).
struct Cell {
  uint8_t character;
  uint8_t attribute;
};

// Tab stops stand every TAB_STOP columns, from column 1: on the console and
// in the stream that a display without cursor addressing takes.
constexpr int TAB_STOP = 8;

// The console's largest width and height: it counts rows and columns in one
// byte each, and a full row's cursor column (width + 1) must still fit it.
constexpr int LARGEST_GEOMETRY = 254;

// The screen itself. The text console owns the cell grid (the video memory)
// and tells the display of every change to it; the display shows the change
// (on a terminal) or nothing (no terminal at all). Rows and columns count
// from 1.
class Display {
 public:
  virtual ~Display() = default;
  // Geometry, fixed when the display is opened: at least 80 x 25, at most
  // LARGEST_GEOMETRY. A smaller terminal shows the top left part of it.
  virtual int width() = 0;
  virtual int height() = 0;
  // The cursor position the display reports now; false when it does not
  // answer in time.
  virtual bool cursor_position(int& row, int& column) = 0;
  // Ready for the run's drawing: cursor hidden, scrolling region rows 1 to
  // height - 1, auto-wrap off, as far as the terminal has each of them.
  // Made at the first screen operation and again after a launched command.
  virtual void begin_drawing() = 0;
  // count cells of one row changed, from column on.
  virtual void show_cells(int row, int column, const Cell* cells, int count) = 0;
  // Rows top to bottom move up by one line; bottom becomes blank in attribute.
  virtual void scroll_up(int top, int bottom, uint8_t attribute) = 0;
  // Rows top to bottom become blank in attribute.
  virtual void fill_rows(int top, int bottom, uint8_t attribute) = 0;
  // Before a launched command: scrolling region whole, auto-wrap on, the
  // drawing colours those of attribute, the cursor shown at row, column.
  virtual void release(int row, int column, uint8_t attribute) = 0;
  // Around a stop of the whole process (Ctrl+Z): suspend() puts the terminal
  // back as close() does; resume() makes it ready again and shows the cells
  // drawn so far once more.
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // End of the run: scrolling region whole, auto-wrap on, colours reset, the
  // cursor shown at row, column. What was drawn stays.
  virtual void close(int row, int column) = 0;
  // Whether the display places text in its cells. One that cannot (a
  // terminal without cursor addressing) ignores the cell operations above
  // and takes the console's texts as a stream through show_stream: the
  // bytes of the standard-output route, line ends as CR LF.
  virtual bool places_cells() { return true; }
  virtual void show_stream(const uint8_t* bytes, size_t count) {
    (void)bytes;
    (void)count;
  }
};

// What a key event means to the run. The keyboard service turns key presses
// and signals into these and hands them to the hook the run installed.
enum class Key : uint8_t {
  break_key,  // Ctrl+C, or SIGINT from elsewhere
  pause_key,  // Ctrl+S
  echo_key,   // Ctrl+P
  other,      // any other key
};

// The codes the control keys type: break, printer echo, pause, suspend.
constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t CTRL_P = 0x10;
constexpr uint8_t CTRL_S = 0x13;
constexpr uint8_t CTRL_Z = 0x1A;

// The hook is called from the keyboard service, possibly inside a signal
// handler: it may only touch lock-free atomics. It returns true when the key
// stays as type-ahead for whoever reads the keyboard next (a launched
// command, the closing prompt), false when the run has taken it.
using KeyHook = bool (*)(Key key);

// The keyboard, the terminal settings of standard input (the break-checking
// setting) and the process signals that stand for keys or end the run.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Start-up: record the terminal settings of standard input, then set the
  // run's own mode (no echo, keys read one by one); signal handling taken
  // over. Nothing is written.
  virtual void start_run() = 0;
  // From now on key events go to hook.
  virtual void install_hook(KeyHook hook) = 0;
  // Hands the key events that have arrived to the hook, without waiting.
  virtual void poll() = 0;
  // Sleeps until the monotonic clock reaches deadline_ns (no deadline when
  // negative) or a key event or an end request arrives; key events are handed
  // to the hook before it returns.
  virtual void wait(int64_t deadline_ns) = 0;
  // True once SIGTERM or SIGHUP has come: the run is to end without prompt.
  virtual bool end_requested() = 0;
  // Drops the keys typed so far and not yet taken.
  virtual void flush_typeahead() = 0;
  // Waits for one key, not echoed, and drops it. Returns early on an end
  // request, or at once when standard input is no terminal.
  virtual void read_key() = 0;
  // Before a launched command: the settings recorded at start put back, the
  // run's signal handling out of the way (SIGINT and SIGQUIT ignored).
  virtual void hand_over() = 0;
  // After it: the settings the command left are recorded as those to put
  // back at the end; the run's mode and signal handling again.
  virtual void take_back() = 0;
  // End of the run: the recorded settings and the signal handling put back.
  virtual void end_run() = 0;
};

// The speaker and its timer: sound only, no timing of its own. The tone
// queue decides what sounds when; tone period p lasts from
// epoch_ns + p * TONE_PERIOD_NS on the monotonic clock.
class Speaker {
 public:
  virtual ~Speaker() = default;
  // Loads the audio stack in the background; returns at once.
  virtual void prepare() = 0;
  // Sound is about to begin: called before its epoch is read, so that what
  // a speaker starts for it (a process of its own) is not counted against
  // the first tone.
  virtual void ready() {}
  // A square wave of 1193182 / divisor Hz for tone periods start_period up
  // to start_period + periods, counted from epoch_ns.
  virtual void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) = 0;
  // Stops all sound at once and drops what was scheduled.
  virtual void silence() = 0;
  // Gives the audio device up (before a launch, at the end), with whatever
  // sound it has not played yet; returns at once, the device closing in the
  // background. The next sound takes it again.
  virtual void release() = 0;
  // The monotonic instant by which the sound handed over so far will have
  // been heard whole (0, or an instant already past, when nothing is left to
  // hear or there is no device to hear it on); -1 while the device cannot
  // tell yet (it is still opening, or the last of the sound is not yet
  // rendered): ask again a little later. A speaker that sounds in step with
  // the timeline needs no more than the default.
  virtual int64_t sound_heard_ns() { return 0; }
};

// The process: its command line, standard streams, environment, printer and
// the command interpreter.
class Host {
 public:
  virtual ~Host() = default;
  // The command tail as MS-DOS would pass it: join_command_tail of the
  // arguments, or where the command line comes as one string (Windows) what
  // follows the program's name as typed; one code page 437 byte for each
  // character typed.
  virtual std::string command_tail() = 0;
  // For each byte of command_tail(), in order, the bytes typed for that
  // character (the command is launched as typed).
  virtual std::vector<std::string> typed_columns() = 0;
  // Whether standard output and standard input are terminals.
  virtual bool stdout_is_console() = 0;
  virtual bool stdin_is_console() = 0;
  // Writes to standard output. 0, or the error number of a failed write to a
  // device (DEVICE_IO_ERROR, DEVICE_UNAVAILABLE or PERMISSION_DENIED); failed
  // writes to files and pipes are ignored (0).
  virtual int write_stdout(const uint8_t* bytes, size_t count) = 0;
  // Writes to the printer, opening it at the first byte. 0 or an error number
  // (DEVICE_UNAVAILABLE no printer, DEVICE_IO_ERROR a refused write or a
  // printer that has failed).
  virtual int write_printer(const uint8_t* bytes, size_t count) = 0;
  // Ends the print job, waiting a short time at most for the printer to take
  // it. 0, or DEVICE_IO_ERROR when the printer failed to take what was
  // written.
  virtual int close_printer() = 0;
  // The environment strings, in order, as NAME=value.
  virtual std::vector<std::string> environment() = 0;
  // The interpreter when COMSPEC is not set. Without it a POSIX system
  // starts its shell, which runs one command given after -c and is
  // interactive without one, as the command interpreter was.
  virtual std::string default_interpreter() { return POSIX_SHELL; }
  // Runs interpreter with the command line of the MS-DOS convention
  // (COMMAND_PREFIX and the command, or empty) and waits until it has
  // ended. 0 when it was started; OUT_OF_MEMORY when refused for lack of
  // memory; ILLEGAL_FUNCTION_CALL when refused otherwise.
  virtual int run_interpreter(const std::string& interpreter, const std::string& command_line) = 0;
  // SSSS:OOOO for a return address in the program's code
  // (code_location_text of its offset in the program's image).
  virtual std::string code_location(const void* return_address) = 0;
};

// SSSS:OOOO: the high and the low 16 bits of an offset in the program's
// code, four upper-case hexadecimal digits each.
std::string code_location_text(uint64_t offset);

struct Machine {
  Clock* clock;
  Display* display;
  Keyboard* keyboard;
  Speaker* speaker;
  Host* host;
};

// The machine of the platform the program is built for, made from main()'s
// arguments: the POSIX side or the Windows side, whichever was linked.
Machine native_machine(int argc, char** argv);
// The command line after the program's name, in UTF-8, before any machine
// is made: main()'s arguments joined with blanks, or on Windows what follows
// the program's name in the process's own command line.
std::string native_command_line(int argc, char** argv);
// Whether the platform's programs take /? for their usage (Windows).
bool native_slash_help();
// Ends the process with status, as that platform must with the audio
// stack's threads perhaps still running.
[[noreturn]] void end_native_process(int status);

// The machine the run uses; set once by main() or by a test.
Machine& machine();
void set_machine(Machine* machine);

// The longest command tail: the bytes between offsets 81h and FFh of the
// program segment prefix, less the closing carriage return.
constexpr size_t MAX_TAIL_BYTES = 126;
// The tail of a command line's arguments: a blank before each argument,
// read as characters (read_typed_characters, decode_other for a locale's
// own set), at most MAX_TAIL_BYTES columns. Every host builds its tail and
// its typed columns with this.
TypedCharacters join_command_tail(const std::vector<std::string>& arguments,
                                  CharacterDecoder decode_other = nullptr);

// What the command line handed to the interpreter begins with: the
// interpreter's switch for "run this one command".
constexpr std::string_view COMMAND_PREFIX = "/C ";

constexpr int64_t NS_PER_SECOND = 1'000'000'000;

// Tone period: 2048 cycles of the interval timer's 1193182 Hz input clock.
constexpr int64_t TIMER_INPUT_HZ = 1193182;
constexpr int64_t TONE_PERIOD_CYCLES = 2048;
constexpr int64_t TONE_PERIOD_CYCLES_NS = TONE_PERIOD_CYCLES * NS_PER_SECOND;

// floor(value * multiplier / divisor) for any value, in 64-bit arithmetic:
// value is split into whole divisors and a rest, so that no product is
// larger than multiplier * divisor, which must fit in 64 bits. Exact
// wherever the result itself fits.
constexpr int64_t scale_floor(int64_t value, int64_t multiplier, int64_t divisor) {
  int64_t whole = value / divisor;
  int64_t rest = value % divisor;
  if (rest < 0) {
    whole -= 1;
    rest += divisor;
  }
  return whole * multiplier + rest * multiplier / divisor;
}

// The instant tone period p begins on a timeline that starts at epoch_ns:
// epoch_ns + p * TONE_PERIOD_CYCLES * 1e9 / TIMER_INPUT_HZ, rounded toward
// zero, for any length of play.
constexpr int64_t period_start_ns(int64_t epoch_ns, int64_t period) {
  return epoch_ns + (period >= 0 ? scale_floor(period, TONE_PERIOD_CYCLES_NS, TIMER_INPUT_HZ)
                                 : -scale_floor(-period, TONE_PERIOD_CYCLES_NS, TIMER_INPUT_HZ));
}

// The last period that has begun at now_ns: the greatest p with
// period_start_ns(epoch_ns, p) <= now_ns, 0 before the epoch. The inverse of
// that floor: ceil((elapsed + 1) * TIMER_INPUT_HZ / TONE_PERIOD_CYCLES_NS) - 1.
constexpr int64_t period_reached(int64_t epoch_ns, int64_t now_ns) {
  const int64_t elapsed_ns = now_ns - epoch_ns;
  if (elapsed_ns < 0) return 0;
  return -scale_floor(-(elapsed_ns + 1), TIMER_INPUT_HZ, TONE_PERIOD_CYCLES_NS) - 1;
}

}  // namespace platform

// The terminal display against a real terminal emulator: the bytes it writes
// are fed to libvterm, and every cell the emulator shows is compared with
// what the console holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix/terminal_display.h"
#include "posix/terminal_fixture.h"
#include "screen/text_console.h"

namespace {

using platform::ColourMode;

constexpr int ROWS = 25;
constexpr int COLUMNS = 80;

// The entry of the terminal libvterm stands for, with 16 colours.
const platform::TerminalEntry& xterm() {
  static const platform::TerminalEntry entry = platform::terminal_entry("xterm-256color");
  return entry;
}

// The emulator of an 80 x 25 terminal.
struct Emulator : terminal_fixture::Emulator {
  Emulator() : terminal_fixture::Emulator(ROWS, COLUMNS) {}
};

// A display writing into a pipe; what it wrote is read back after each step.
struct PipeDisplay : terminal_fixture::CapturedDisplay {
  explicit PipeDisplay(ColourMode mode) : terminal_fixture::CapturedDisplay(xterm(), mode) {}
};

using terminal_fixture::TerminalHost;

struct Colour {
  bool rgb;
  uint8_t index, red, green, blue;
};

// What a PC colour must look like on the emulator in each mode, from the
// tests' own model of the palette (terminal_fixture.h).
Colour expected_colour(int pc, ColourMode mode) {
  using terminal_fixture::ANSI;
  using terminal_fixture::VGA;
  if (mode == ColourMode::truecolor) return {true, 0, VGA[pc][0], VGA[pc][1], VGA[pc][2]};
  return {false, static_cast<uint8_t>((pc & 8) + ANSI[pc & 7]), 0, 0, 0};
}

void expect_colour(const VTermColor& got, int pc, ColourMode mode, const char* which) {
  Colour want = expected_colour(pc, mode);
  SCOPED_TRACE(which);
  if (want.rgb) {
    ASSERT_TRUE(VTERM_COLOR_IS_RGB(&got));
    EXPECT_EQ(got.rgb.red, want.red);
    EXPECT_EQ(got.rgb.green, want.green);
    EXPECT_EQ(got.rgb.blue, want.blue);
  } else {
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got));
    EXPECT_EQ(got.indexed.idx, want.index);
  }
}

void expect_cell(Emulator& emulator, int row, int column, const platform::Cell& want,
                 ColourMode mode) {
  SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
  VTermScreenCell got = emulator.cell(row, column);
  ASSERT_EQ(emulator.character(row, column), platform::cp437_code_point(want.character));
  expect_colour(got.fg, want.attribute & 0x0F, mode, "foreground");
  expect_colour(got.bg, (want.attribute >> 4) & 0x07, mode, "background");
  EXPECT_EQ(got.attrs.blink != 0, (want.attribute & 0x80) != 0);
}

// A run of the console on the display, as the schedule screen makes one,
// with the cursor starting on the last row below what the shell printed.
TEST(TerminalDisplay, ConsoleGridAndEmulatorAgree) {
  for (ColourMode mode : {ColourMode::ansi16, ColourMode::truecolor}) {
    SCOPED_TRACE(mode == ColourMode::truecolor ? "truecolor" : "16 colours");
    Emulator emulator;
    for (int i = 1; i <= 30; i++) emulator.feed("shell line " + std::to_string(i) + "\r\n");
    std::vector<std::string> before;
    for (int row = 1; row <= ROWS; row++) before.push_back(emulator.row_text(row));

    PipeDisplay pipe(mode);
    TerminalHost host;
    platform::Machine machine{nullptr, pipe.display.get(), nullptr, nullptr, &host};
    platform::set_machine(&machine);
    open_console();
    ASSERT_TRUE(console().scroll_pending);  // a pipe never answers: the last row

    put_text("ejecutese!");
    emulator.feed(pipe.drain());
    for (int row = 1; row <= 23; row++) EXPECT_EQ(emulator.row_text(row), before[row]) << row;
    EXPECT_EQ(emulator.row_text(24), "ejecutese!" + std::string(70, ' '));
    EXPECT_EQ(emulator.row_text(25), before[24]);
    for (int column = 1; column <= 10; column++)
      expect_cell(emulator, 24, column, console().cells[23 * COLUMNS + column - 1], mode);
    EXPECT_FALSE(emulator.cursor_visible);

    set_colour(14, 1);
    clear_screen();
    locate(1, 25);
    put_line("HORALUX: Control horario");
    locate(2, 10);
    put_line(
        "Todos los d\xA1"
        "as \xC9\xCD\xBB \xB0\xB1\xB2 \xE1\xE2\xE3");
    set_colour(30, 4);
    for (int i = 0; i < 28; i++)
      put_line("line " + std::to_string(i) + std::string(static_cast<size_t>(i), '#'));
    set_colour(7, 2);
    put_text(std::string(100, 'W'));
    locate(25, 60);
    put_text("last row \x01\x02\x1b\x7f");
    clear_screen();
    set_colour(15, 6);
    put_line("after the second clear");
    locate(24, 1);
    put_line("scrolled in brown");
    emulator.feed(pipe.drain());

    for (int row = 1; row <= ROWS; row++)
      for (int column = 1; column <= COLUMNS; column++)
        expect_cell(emulator, row, column,
                    console().cells[static_cast<size_t>((row - 1) * COLUMNS + column - 1)], mode);

    close_console();
    emulator.feed(pipe.drain());
    EXPECT_TRUE(emulator.cursor_visible);
    EXPECT_EQ(emulator.cursor().row, console().cursor_row - 1);
    EXPECT_EQ(emulator.cursor().col, console().cursor_column - 1);
    platform::set_machine(nullptr);
  }
}

// The bytes of a write: valid UTF-8 whose only control code is ESC opening
// a control sequence (or selecting the ASCII set, as xterm's sgr0 does), and
// line feeds; no C1 code point at all.
void expect_only_glyphs_and_sequences(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) {
      ASSERT_LT(i + 1, bytes.size());
      if (bytes.compare(i, 3, "\x1b(B") == 0) {  // the entry's sgr0 selects the G0 set
        i += 3;
        continue;
      }
      ASSERT_EQ(bytes[i + 1], '[') << "at " << i;
      size_t j = i + 2;
      while (j < bytes.size() &&
             ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';' || bytes[j] == '?'))
        j++;
      ASSERT_LT(j, bytes.size());
      ASSERT_NE(std::string("HmrJKhl").find(bytes[j]), std::string::npos) << "final " << bytes[j];
      i = j + 1;
      continue;
    }
    ASSERT_TRUE(b >= 0x20 || b == '\n') << "control byte " << int(b) << " at " << i;
    uint32_t code = b;
    int extra = 0;
    if (b >= 0xF0) {
      FAIL() << "four-byte form at " << i;
    } else if (b >= 0xE0) {
      code = b & 0x0F, extra = 2;
    } else if (b >= 0xC0) {
      code = b & 0x1F, extra = 1;
    } else {
      ASSERT_LT(b, 0x80) << "stray continuation byte at " << i;
    }
    for (int k = 1; k <= extra; k++) {
      ASSERT_LT(i + k, bytes.size());
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      ASSERT_EQ(c & 0xC0, 0x80);
      code = (code << 6) | (c & 0x3F);
    }
    ASSERT_FALSE(code == 0x7F || (code >= 0x80 && code <= 0x9F)) << "code point " << code;
    i += static_cast<size_t>(extra) + 1;
  }
}

TEST(TerminalDisplay, HostileCellBytesShowAsGlyphsAndNothingElse) {
  for (ColourMode mode : {ColourMode::ansi16, ColourMode::truecolor}) {
    SCOPED_TRACE(mode == ColourMode::truecolor ? "truecolor" : "16 colours");
    Emulator emulator;
    for (int i = 1; i <= 24; i++) emulator.feed("shell line " + std::to_string(i) + "\r\n");
    std::vector<std::string> before;
    for (int row = 1; row <= ROWS; row++) before.push_back(emulator.row_text(row));

    PipeDisplay pipe(mode);
    pipe.display->begin_drawing();
    // Every byte value, ESC, CSI (0x9B), C0 controls and DEL among them, and
    // sequences a terminal would act on if they got through as bytes.
    std::vector<platform::Cell> cells;
    for (int b = 0; b < 256; b++) cells.push_back({static_cast<uint8_t>(b), 0x1E});
    for (char ch : std::string("\x1b[2J\x1b]0;owned\x07\x9b"
                               "1;1H\x1b[?25h\r\n\b\t\x90\x9d"))
      cells.push_back({static_cast<uint8_t>(ch), 0x9F});
    const int total = static_cast<int>(cells.size());
    for (int start = 0; start < total; start += COLUMNS) {
      pipe.display->show_cells(5 + start / COLUMNS, 1, &cells[static_cast<size_t>(start)],
                               std::min(COLUMNS, total - start));
    }
    const std::string bytes = pipe.drain();
    expect_only_glyphs_and_sequences(bytes);
    emulator.feed(bytes);

    for (int i = 0; i < total; i++)
      expect_cell(emulator, 5 + i / COLUMNS, 1 + i % COLUMNS, cells[static_cast<size_t>(i)], mode);
    const int last_row = 5 + (total - 1) / COLUMNS;
    for (int column = 1 + (total - 1) % COLUMNS + 1; column <= COLUMNS; column++)
      EXPECT_EQ(emulator.character(last_row, column),
                static_cast<uint32_t>(before[last_row - 1][column - 1]));
    for (int row = 1; row <= ROWS; row++) {
      if (row >= 5 && row <= last_row) continue;
      EXPECT_EQ(emulator.row_text(row), before[row - 1]) << "row " << row;
    }
    EXPECT_FALSE(emulator.cursor_visible);
  }
}

// After the display puts the terminal back, probes written to the emulator
// show auto-wrap on and the scrolling region whole.
void expect_terminal_put_back(Emulator& emulator) {
  std::string probe = "\x1b[1;80Hab";
  emulator.feed(probe);
  EXPECT_EQ(emulator.character(2, 1), 'b') << "auto-wrap off";
  emulator.feed("\x1b[2;1HM\x1b[25;1H\n");
  EXPECT_EQ(emulator.character(1, 1), 'M') << "scrolling region not whole";
}

TEST(TerminalDisplay, ReleaseAndClosePutTheTerminalBack) {
  struct Case {
    const char* name;
    bool release;
  };
  const Case cases[] = {{"release before a command", true}, {"close at the end", false}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Emulator emulator;
    PipeDisplay pipe(ColourMode::ansi16);
    pipe.display->begin_drawing();
    emulator.feed(pipe.drain());
    EXPECT_FALSE(emulator.cursor_visible);
    emulator.feed("\x1b[1;80Hab");
    EXPECT_EQ(emulator.character(2, 1), ' ') << "auto-wrap on while drawing";
    emulator.feed("\x1b[1;80H ");
    if (t.release) {
      pipe.display->release(12, 34, 0x1E);
    } else {
      pipe.display->close(12, 34);
    }
    emulator.feed(pipe.drain());
    EXPECT_TRUE(emulator.cursor_visible);
    EXPECT_EQ(emulator.cursor().row, 11);
    EXPECT_EQ(emulator.cursor().col, 33);
    // What the terminal writes next takes the drawing colours: the console's
    // attribute around a command, the terminal's own at the end.
    emulator.feed("x");
    VTermScreenCell cell = emulator.cell(12, 34);
    if (t.release) {
      expect_colour(cell.fg, 14, ColourMode::ansi16, "foreground");
      expect_colour(cell.bg, 1, ColourMode::ansi16, "background");
    } else {
      EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
      EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    }
    expect_terminal_put_back(emulator);
  }
}

// Ctrl+Z: the terminal is put back while the shell has it, and on resume
// the cells drawn are shown again; cells never drawn, or drawn before a
// command took the screen, are left as they are.
TEST(TerminalDisplay, ResumeRepaintsOnlyTheCellsDrawn) {
  Emulator emulator;
  PipeDisplay pipe(ColourMode::truecolor);
  auto show = [&](int row, int column, const std::string& text, uint8_t attribute) {
    std::vector<platform::Cell> cells;
    for (char ch : text) cells.push_back({static_cast<uint8_t>(ch), attribute});
    pipe.display->show_cells(row, column, cells.data(), static_cast<int>(cells.size()));
  };
  pipe.display->begin_drawing();
  show(10, 1, "BEFORE THE COMMAND", 0x1E);
  pipe.display->release(11, 1, 0x1E);
  pipe.display->begin_drawing();
  show(3, 10, "DRAWN", 0x1E);
  pipe.display->fill_rows(24, 24, 0x4F);
  pipe.display->scroll_up(1, 24, 0x2A);  // DRAWN moves to row 2, row 24 to 23
  emulator.feed(pipe.drain());
  expect_cell(emulator, 23, 80, {' ', 0x4F}, ColourMode::truecolor);
  expect_cell(emulator, 24, 1, {' ', 0x2A}, ColourMode::truecolor);

  pipe.display->suspend();
  emulator.feed(pipe.drain());
  EXPECT_TRUE(emulator.cursor_visible);
  expect_terminal_put_back(emulator);

  emulator.feed("\x1b[0m\x1b[2J\x1b[H[1]+  Stopped   horalux\r\n$ fg\r\n");
  pipe.display->resume();
  emulator.feed(pipe.drain());
  EXPECT_EQ(emulator.row_text(1).substr(0, 20), "[1]+  Stopped   hora");
  EXPECT_EQ(emulator.row_text(2).substr(0, 15), "$ fg     DRAWN ");
  EXPECT_EQ(emulator.row_text(9), std::string(80, ' '));
  expect_cell(emulator, 23, 1, {' ', 0x4F}, ColourMode::truecolor);
  expect_cell(emulator, 24, 80, {' ', 0x2A}, ColourMode::truecolor);
  EXPECT_FALSE(emulator.cursor_visible);
}

// Ctrl+Z while the run is not drawing (before its first screen operation,
// around a command, after the end): nothing is written, so the terminal
// stays as the shell or the command has it, cursor shown.
TEST(TerminalDisplay, AStopWhileNotDrawingLeavesTheTerminalAlone) {
  struct Case {
    const char* name;
    void (*before)(platform::Display& display);
  };
  const Case cases[] = {
      {"before drawing", [](platform::Display&) {}},
      {"released for a command",
       [](platform::Display& d) {
         d.begin_drawing();
         d.release(3, 4, 0x1E);
       }},
      {"closed",
       [](platform::Display& d) {
         d.begin_drawing();
         d.close(3, 4);
       }},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Emulator emulator;
    PipeDisplay pipe(ColourMode::ansi16);
    t.before(*pipe.display);
    emulator.feed(pipe.drain());
    pipe.display->suspend();
    pipe.display->resume();
    EXPECT_EQ(pipe.drain(), "");
    EXPECT_TRUE(emulator.cursor_visible);
    expect_terminal_put_back(emulator);
  }
}

TEST(TerminalDisplay, GeometryFromTheWindowSize) {
  struct Case {
    unsigned short rows, columns;
    int want_height, want_width;
  };
  const Case cases[] = {
      {25, 80, 25, 80},     {50, 132, 50, 132},   {20, 60, 25, 80},
      {300, 400, 254, 254}, {255, 254, 254, 254}, {0, 0, 25, 80},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.rows << "x" << t.columns);
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    winsize size{t.rows, t.columns, 0, 0};
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    auto display = platform::terminal_display(slave, xterm(), ColourMode::ansi16);
    EXPECT_EQ(display->height(), t.want_height);
    EXPECT_EQ(display->width(), t.want_width);
    display.reset();
    close(slave);
    close(master);
  }
  PipeDisplay pipe(ColourMode::ansi16);
  EXPECT_EQ(pipe.display->width(), 80);
  EXPECT_EQ(pipe.display->height(), 25);
  int row = 0, column = 0;
  EXPECT_FALSE(pipe.display->cursor_position(row, column));
}

TEST(TerminalDisplay, ColourModeFromColorterm) {
  EXPECT_EQ(platform::colour_mode_of("truecolor"), ColourMode::truecolor);
  EXPECT_EQ(platform::colour_mode_of("24bit"), ColourMode::truecolor);
  EXPECT_EQ(platform::colour_mode_of("yes"), ColourMode::ansi16);
  EXPECT_EQ(platform::colour_mode_of(""), ColourMode::ansi16);
  EXPECT_EQ(platform::colour_mode_of(nullptr), ColourMode::ansi16);
}

// The cursor position report, asked of a pseudo-terminal whose other end
// answers as a terminal would, after what the user typed meanwhile.
TEST(TerminalDisplay, CursorPositionReport) {
  struct Case {
    const char* name;
    std::vector<std::string> answer;  // written one after another once asked
    bool answered;
    int row, column;
    std::string early;
    platform::FoundModes found{};
    const char* term = nullptr;  // TERM while the display is made, when set
  };
  const Case cases[] = {
      // A terminal that answers no mode question (tmux) answers the device
      // attributes after the report: that tells it from a key like it.
      {"a plain answer", {"\x1b[12;34R\x1b[?1;2c"}, true, 12, 34, ""},
      {"keys typed before it", {"xy", "\x1b[25;1R\x1b[?1;2c"}, true, 25, 1, "xy"},
      {"an arrow key and a split answer", {"\x1b[A\x1b[3", ";4R\x1b[?1;2c"}, true, 3, 4, "\x1b[A"},
      // ...and a key typed after the answers is left in the terminal, unread.
      {"keys after it stay too", {"\x1b[7;8R\x1b[?1;2cz"}, true, 7, 8, ""},
      {"a key like a report before the answers",
       {"\x1b[1;2R\x1b[?7;1$y\x1b[?25;1$y\x1bP1$r1;25r\x1b\\\x1b[25;1R"},
       true,
       25,
       1,
       "\x1b[1;2R",
       {true, true, 1, 25}},
      // Keys, one like a report among them, and no answer: the report-like
      // key waits, with what follows, for what comes next.
      {"a key like a report among keys is no answer", {"a\x1b[1;2Rb"}, false, 0, 0, "a"},
      {"no answer", {}, false, 0, 0, ""},
      // (A report with its numbers left out is one: they take their
      // defaults.)
      {"not an answer", {"\x1b[1;2;3R\x1b[?5R"}, false, 0, 0, "\x1b[1;2;3R\x1b[?5R"},
      // kitty ends its device attributes with an empty parameter; they are
      // its answer still, and end the round trip.
      {"kitty's answers",
       {"\x1b[?7;1$y\x1b[?25;1$y\x1bP1$r1;25r\x1b\\\x1b[1;1R\x1b[?62;c"},
       true,
       1,
       1,
       "",
       {true, true, 1, 25}},
      {"device attributes with sub-parameters",
       {"\x1b[?7;1$y\x1b[?25;2$y\x1bP1$rr\x1b\\\x1b[3;4R\x1b[?64:1;22c"},
       true,
       3,
       4,
       "",
       {true, false, 1, platform::REGION_TO_LAST_ROW}},
      {"the modes before the report",
       {"\x1b[?7;2$y\x1b[?25;2$y\x1bP1$r3;20r\x1b\\\x1b[5;6R"},
       true,
       5,
       6,
       "",
       {false, false, 3, 20}},
      {"modes split, with a key among them",
       {"\x1b[?7;1", "$ya\x1b[?25;1$y\x1bP0$r\x1b\\", "\x1b[1;1R"},
       true,
       1,
       1,
       "a",
       {true, true, 0, 0}},
      {"a mode the terminal does not know",
       {"\x1b[?7;0$y\x1b[?25;4$y\x1b[9;9R"},
       true,
       9,
       9,
       "",
       {true, false, 0, 0}},
      {"the Linux console is asked the position only",
       {"\x1b[4;2R"},
       true,
       4,
       2,
       "",
       {true, true, 0, 0},
       "linux"},
  };
  const char* term_before = std::getenv("TERM");
  const std::string saved_term = term_before ? term_before : "";
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    if (t.term) ::setenv("TERM", t.term, 1);
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    // A generous limit where an answer comes, so that a loaded machine
    // cannot make it late; a short one where none does.
    platform::Terminal shared(slave, t.answered ? 10000 : 50);
    auto display = platform::terminal_display(shared, xterm(), ColourMode::ansi16);
    if (term_before) {
      ::setenv("TERM", saved_term.c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }

    std::string asked;
    std::thread terminal([&] {
      char buffer[64];
      while (asked.find("\x1b[6n") == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        asked.append(buffer, static_cast<size_t>(n));
      }
      for (const std::string& part : t.answer) {
        ASSERT_EQ(write(master, part.data(), part.size()), static_cast<ssize_t>(part.size()));
      }
    });
    int row = 0, column = 0;
    const bool answered = display->cursor_position(row, column);
    terminal.join();
    EXPECT_EQ(asked, t.term ? "\x1b[6n" : "\x1b[?7$p\x1b[?25$p\x1bP$qr\x1b\\\x1b[6n\x1b[c");
    EXPECT_EQ(answered, t.answered);
    // Unanswered, each question waits for a late answer.
    EXPECT_EQ(shared.answers_awaited(), !t.answered);
    // What the terminal did not say stays as a terminal starts.
    EXPECT_EQ(shared.modes_found().auto_wrap, t.found.auto_wrap);
    EXPECT_EQ(shared.modes_found().cursor_visible, t.found.cursor_visible);
    EXPECT_EQ(shared.modes_found().region_top, t.found.region_top);
    EXPECT_EQ(shared.modes_found().region_bottom, t.found.region_bottom);
    if (t.answered) {
      EXPECT_EQ(row, t.row);
      EXPECT_EQ(column, t.column);
    }
    EXPECT_EQ(shared.take_early_input(), t.early);

    // The terminal's settings are as they were, and nothing typed was echoed.
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[64];
    EXPECT_LE(read(master, echoed, sizeof echoed), 0);
    display.reset();
    close(slave);
    close(master);
  }
}

// A terminal that has answered is waited for again past the first limit,
// as long as late answers are looked for: the run's second question (where
// the command left the cursor) on a slow link or a busy machine. One that
// has not is asked within the first limit, as before.
struct TwoReports {
  bool first = false, second = false;
  int row = 0, column = 0;  // the second's
};

// A terminal that answers the first report at once, or not at all, and the
// second late_ms after it is asked.
TwoReports ask_twice(bool first_answered, int limit_ms, int late_ms) {
  int master, slave;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TwoReports got;
  platform::Terminal shared(slave, limit_ms);
  auto display = platform::terminal_display(shared, xterm(), ColourMode::ansi16);
  std::thread terminal([&] {
    std::string asked;
    char buffer[64];
    for (int question = 1; question <= 2; question++) {
      while (asked.find("\x1b[6n") == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        asked.append(buffer, static_cast<size_t>(n));
      }
      asked.erase(0, asked.find("\x1b[6n") + 4);
      if (question == 1 && !first_answered) continue;
      if (question == 2) std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
      const std::string answer = question == 1 ? "\x1b[3;4R\x1b[?1;2c" : "\x1b[9;2R";
      EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    }
  });
  int row = 0, column = 0;
  got.first = display->cursor_position(row, column);
  got.second = display->cursor_position(got.row, got.column);
  terminal.join();
  display.reset();
  close(slave);
  close(master);
  return got;
}

TEST(TerminalDisplay, ATerminalThatAnsweredIsWaitedForAgain) {
  constexpr int LIMIT_MS = 300;
  constexpr int LATE_MS = 1000;  // past the limit, well within the late answers'
  // The first answer must come within the limit: on a machine too busy for
  // that, the case is made again.
  TwoReports got;
  for (int take = 0; take < 3 && !got.first; take++) got = ask_twice(true, LIMIT_MS, LATE_MS);
  if (!got.first) GTEST_SKIP() << "the machine kept the first answer past its limit every time";
  EXPECT_TRUE(got.second);
  EXPECT_EQ(got.row, 9);
  EXPECT_EQ(got.column, 2);

  got = ask_twice(false, LIMIT_MS, LATE_MS);
  EXPECT_FALSE(got.first);
  EXPECT_FALSE(got.second) << "a terminal that never answered in time waited for";
}

}  // namespace

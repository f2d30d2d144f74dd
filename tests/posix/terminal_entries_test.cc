// The terminal display with the terminfo entries of real terminals, and
// with made-up ones that lack one thing or another: what it writes is fed to
// libvterm and every cell the emulator shows is compared with the console's
// grid, or, for a terminal smaller than the console, with the same cell of
// an 80 x 25 terminal. A terminal without cursor addressing must get no
// control sequence at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix/terminal_display.h"
#include "posix/terminal_fixture.h"
#include "screen/text_console.h"

namespace {

using platform::ColourMode;
using platform::TerminalEntry;

using terminal_fixture::CapturedDisplay;
using terminal_fixture::Emulator;
using terminal_fixture::TerminalHost;

// The console on display, driven through the calls the run makes: colours,
// clears, scrolls of the whole scroll area, the last row, a launch and the
// end. What the display wrote is fed to the emulators after each part.
void draw_on(platform::Display& display, const std::function<void()>& take) {
  TerminalHost host;
  platform::Machine machine{nullptr, &display, nullptr, nullptr, &host};
  platform::set_machine(&machine);
  open_console();
  put_text("ejecutese!");
  take();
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
    put_line("line " + std::to_string(i) + std::string(static_cast<size_t>(i * 2), '#'));
  set_colour(7, 2);
  put_text(std::string(100, 'W'));
  locate(25, 60);
  put_text("last row \x01\x02\x1b\x7f");
  take();
  release_console();
  take();
  resume_console();
  set_colour(15, 6);
  put_line("after the command");
  locate(24, 1);
  put_line("scrolled in brown");
  locate(12, 70);
  put_text("to the edge");
  take();
  close_console();
  take();
  platform::set_machine(nullptr);
}

const TerminalEntry& entry_named(const char* name) {
  static std::map<std::string, TerminalEntry> entries;
  auto found = entries.find(name);
  if (found == entries.end()) found = entries.emplace(name, platform::terminal_entry(name)).first;
  return found->second;
}

// What a PC colour looks like on the emulator.
struct ColourModel {
  bool rgb;
  int colours;  // the entry's count, when not rgb
};

void expect_colour(const VTermColor& got, int pc, const ColourModel& model, bool foreground) {
  using terminal_fixture::ANSI;
  using terminal_fixture::VGA;
  SCOPED_TRACE(foreground ? "foreground" : "background");
  if (model.rgb) {
    ASSERT_TRUE(VTERM_COLOR_IS_RGB(&got));
    EXPECT_EQ(got.rgb.red, VGA[pc][0]);
    EXPECT_EQ(got.rgb.green, VGA[pc][1]);
    EXPECT_EQ(got.rgb.blue, VGA[pc][2]);
  } else if (model.colours < 8) {
    EXPECT_TRUE(foreground ? VTERM_COLOR_IS_DEFAULT_FG(&got) : VTERM_COLOR_IS_DEFAULT_BG(&got));
  } else {
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got));
    EXPECT_EQ(got.indexed.idx, (model.colours >= 16 ? pc & 8 : 0) + ANSI[pc & 7]);
  }
}

TerminalEntry without(TerminalEntry entry, std::string TerminalEntry::*capability) {
  entry.*capability = "";
  return entry;
}

// Every entry that can place the cursor shows every cell of the console,
// whatever else it lacks, in the colours it has.
TEST(TerminalEntries, EveryEntryWithCursorAddressingShowsTheConsole) {
  TerminalEntry only_placing;
  only_placing.cursor_address = entry_named("xterm-256color").cursor_address;
  TerminalEntry no_erase_colour = entry_named("xterm-256color");
  no_erase_colour.erase_in_colour = false;
  TerminalEntry wraps_at_once = only_placing;
  wraps_at_once.auto_margins = true;
  wraps_at_once.attributes_off = "\x1b[m";
  struct Case {
    const char* name;
    TerminalEntry entry;
    ColourMode mode;
    bool skips_last_cells;  // wraps at once: the last cell of rows 24 and 25 is left out
  };
  const Case cases[] = {
      {"vt100", entry_named("vt100"), ColourMode::ansi16, false},
      {"vt100 with COLORTERM=truecolor", entry_named("vt100"), ColourMode::truecolor, false},
      {"xterm", entry_named("xterm"), ColourMode::ansi16, false},
      {"xterm-256color", entry_named("xterm-256color"), ColourMode::ansi16, false},
      {"xterm-256color, truecolor", entry_named("xterm-256color"), ColourMode::truecolor, false},
      {"screen", entry_named("screen"), ColourMode::ansi16, false},
      {"tmux-256color", entry_named("tmux-256color"), ColourMode::ansi16, false},
      {"linux", entry_named("linux"), ColourMode::ansi16, false},
      {"no scrolling region", without(entry_named("xterm-256color"), &TerminalEntry::scroll_region),
       ColourMode::ansi16, false},
      {"no erase in colour", no_erase_colour, ColourMode::ansi16, false},
      {"no way to reset the attributes",
       without(entry_named("xterm"), &TerminalEntry::attributes_off), ColourMode::ansi16, false},
      {"cursor placement alone", only_placing, ColourMode::ansi16, false},
      {"wraps at once, no way to stop it", wraps_at_once, ColourMode::ansi16, true},
      // No scrolling region: the scroll deletes a line and inserts one.
      {"cons25", entry_named("cons25"), ColourMode::ansi16, true},
      {"ansi", entry_named("ansi"), ColourMode::ansi16, true},
      {"sun", entry_named("sun"), ColourMode::ansi16, true},
      {"pcansi", entry_named("pcansi"), ColourMode::ansi16, true},
      {"rxvt", entry_named("rxvt"), ColourMode::ansi16, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_FALSE(t.entry.cursor_address.empty());
    const bool colours =
        t.entry.colours >= 8 && !(t.entry.foreground.empty() && t.entry.foreground_pc.empty());
    const ColourModel model{t.mode == ColourMode::truecolor && colours,
                            colours ? t.entry.colours : 0};
    Emulator emulator(25, 80);
    for (int i = 1; i <= 30; i++) emulator.feed("shell line " + std::to_string(i) + "\r\n");
    CapturedDisplay captured(t.entry, t.mode, 0, 0);
    std::string all;
    draw_on(*captured.display, [&] {
      std::string bytes = captured.drain();
      all += bytes;
      emulator.feed(bytes);
    });
    EXPECT_EQ(all.find("$<"), std::string::npos) << "padding sent";
    for (int row = 1; row <= 25; row++) {
      for (int column = 1; column <= 80; column++) {
        if (t.skips_last_cells && column == 80 && row >= 24) continue;
        SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
        const platform::Cell want =
            console().cells[static_cast<size_t>((row - 1) * 80 + column - 1)];
        VTermScreenCell got = emulator.cell(row, column);
        ASSERT_EQ(emulator.character(row, column), platform::cp437_code_point(want.character));
        expect_colour(got.bg, (want.attribute >> 4) & 7, model, false);
        if (want.character == ' ') continue;
        expect_colour(got.fg, want.attribute & 0x0F, model, true);
        // Bold and blink only where the entry can turn them off.
        const bool resets = !t.entry.attributes_off.empty();
        if (!model.rgb && model.colours < 16 && !t.entry.bold.empty() && resets) {
          EXPECT_EQ(got.attrs.bold != 0, (want.attribute & 0x08) != 0) << "bright as bold";
        }
        if (!t.entry.blink.empty() && resets) {
          EXPECT_EQ(got.attrs.blink != 0, (want.attribute & 0x80) != 0);
        } else {
          EXPECT_EQ(got.attrs.blink, 0u);
          if (!resets) {
            EXPECT_EQ(got.attrs.bold, 0u);
          }
        }
      }
    }
    EXPECT_EQ(emulator.cursor().row, console().cursor_row - 1);
    EXPECT_EQ(emulator.cursor().col, std::min<int>(console().cursor_column, 80) - 1);
  }
}

// The bytes a terminal without cursor addressing gets for a stream: each
// byte its glyph, the line ends and the bell as they are, a tab as blanks
// to the next stop, 11 and 12 as a line end.
std::string stream_glyphs(const std::string& bytes) {
  std::string out;
  int column = 1;
  for (unsigned char byte : bytes) {
    if (byte == 7 || byte == 10 || byte == 13) {
      out += static_cast<char>(byte);
      if (byte != 7) column = 1;
    } else if (byte == 11 || byte == 12) {
      out += "\r\n";
      column = 1;
    } else if (byte == 9) {
      do {
        out += ' ';
        column++;
      } while ((column - 1) % 8 != 0);
    } else {
      const platform::Utf8Glyph& g = platform::cp437_glyph(byte);
      out.append(g.bytes, g.length);
      column++;
    }
  }
  return out;
}

// TERM=dumb, TERM unset, a type the database does not know: no cursor
// addressing, so the screen's operations write nothing, not even the
// cursor position question, and the texts come as glyphs with no control
// code but the line ends and the bell.
TEST(TerminalEntries, ATerminalWithoutCursorAddressingGetsNoControlSequence) {
  struct Case {
    const char* name;
    const char* term;
  };
  const Case cases[] = {{"dumb", "dumb"},
                        {"TERM unset", nullptr},
                        {"empty", ""},
                        {"unknown type", "no-such-terminal-horalux"}};
  std::string every_byte;
  for (int b = 1; b < 256; b++) every_byte += static_cast<char>(b);
  every_byte +=
      "\x1b[2J\x9b"
      "1;1H\r\n";
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const TerminalEntry entry = platform::terminal_entry(t.term);
    EXPECT_TRUE(entry.cursor_address.empty());
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, O_NONBLOCK);
    auto display = platform::terminal_display(slave, entry, ColourMode::truecolor, 50);
    EXPECT_FALSE(display->places_cells());
    int row = 0, column = 0;
    EXPECT_FALSE(display->cursor_position(row, column));
    const platform::Cell cells[3] = {{'a', 0x1E}, {'b', 0x9E}, {'c', 0x1E}};
    display->begin_drawing();
    display->show_cells(3, 4, cells, 3);
    display->fill_rows(1, 25, 0x1E);
    display->scroll_up(1, 24, 0x1E);
    display->release(5, 6, 0x1E);
    display->begin_drawing();
    display->suspend();
    display->resume();
    display->close(7, 8);
    char buffer[1 << 16];
    EXPECT_LE(read(master, buffer, sizeof buffer), 0) << "the screen's operations wrote";

    display->show_stream(reinterpret_cast<const uint8_t*>(every_byte.data()), every_byte.size());
    std::string written;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      written.append(buffer, static_cast<size_t>(n));
      if (written.size() >= stream_glyphs(every_byte).size()) break;
    }
    // The terminal's line discipline turns LF into CR LF on its way out.
    std::string want = std::regex_replace(stream_glyphs(every_byte), std::regex("\n"), "\r\n");
    EXPECT_EQ(written, want);
    for (unsigned char byte : written)
      EXPECT_TRUE(byte >= 0x20 || byte == 7 || byte == 10 || byte == 13) << int(byte);
    display.reset();
    close(slave);
    close(master);
  }
}

// After a command, the console's scroll moves what the command printed up
// one row, on a terminal with a scrolling region, with delete and insert
// line only, or, where the scroll area reaches the last row of a shorter
// terminal, with a line end there; the row below the scroll area stays.
TEST(TerminalEntries, AScrollMovesWhatACommandLeft) {
  TerminalEntry line_end_only;
  line_end_only.cursor_address = entry_named("xterm-256color").cursor_address;
  line_end_only.scroll_forward = "\n";
  struct Case {
    const char* name;
    TerminalEntry entry;
    int rows;
  };
  const Case cases[] = {
      {"xterm-256color", entry_named("xterm-256color"), 25},
      {"cons25", entry_named("cons25"), 25},
      {"ansi", entry_named("ansi"), 25},
      {"pcansi", entry_named("pcansi"), 25},
      {"xterm-256color, 18 rows", entry_named("xterm-256color"), 18},
      {"sun, 18 rows", entry_named("sun"), 18},
      {"a line end alone, 18 rows", line_end_only, 18},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Emulator emulator(t.rows, 80);
    CapturedDisplay captured(t.entry, ColourMode::ansi16, t.rows, 80);
    platform::Display& display = *captured.display;
    display.begin_drawing();
    display.fill_rows(1, 25, 0x1E);
    display.release(2, 1, 0x1E);
    emulator.feed(captured.drain());
    // The command's output, and the shell's text on the terminal's last row.
    const int last = t.rows;
    emulator.feed("\x1b[3;1Hcommand row 3\x1b[4;1Hcommand row 4\x1b[" + std::to_string(last) +
                  ";1Hlast row");
    display.begin_drawing();
    display.scroll_up(1, 24, 0x1E);
    emulator.feed(captured.drain());
    EXPECT_EQ(emulator.row_text(2).substr(0, 13), "command row 3");
    EXPECT_EQ(emulator.row_text(3).substr(0, 13), "command row 4");
    EXPECT_EQ(emulator.row_text(4), std::string(80, ' '));
    // Row 25 lies outside the scroll area; a shorter terminal's last row
    // is the scroll area's last shown one, blank after the scroll.
    EXPECT_EQ(emulator.row_text(last).substr(0, 8), last == 25 ? "last row" : "        ");
    if (last < 25) {
      EXPECT_EQ(emulator.row_text(last - 1).substr(0, 8), "last row");
    }
  }
}

// A terminal smaller than the console shows its top left part: every cell
// it shows is the same cell of an 80 x 25 terminal, nothing goes past its
// edges, and the cursor stays inside it.
TEST(TerminalEntries, ASmallerTerminalShowsTheTopLeftOfTheConsole) {
  struct Case {
    const char* term;
    int rows, columns;
  };
  const Case cases[] = {{"xterm-256color", 20, 60}, {"xterm-256color", 12, 40},
                        {"xterm-256color", 24, 80}, {"screen", 20, 60},
                        {"vt100", 12, 40},          {"xterm-256color", 25, 79}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.term << " " << t.columns << "x" << t.rows);
    const TerminalEntry& entry = entry_named(t.term);
    Emulator full(25, 80), small(t.rows, t.columns);
    CapturedDisplay full_display(entry, ColourMode::ansi16, 25, 80);
    CapturedDisplay small_display(entry, ColourMode::ansi16, t.rows, t.columns);
    EXPECT_EQ(small_display.display->width(), 80);
    EXPECT_EQ(small_display.display->height(), 25);
    std::string small_bytes;
    bool cursor_inside = true;
    draw_on(*full_display.display, [&] { full.feed(full_display.drain()); });
    const int end_row = console().cursor_row, end_column = console().cursor_column;
    draw_on(*small_display.display, [&] {
      const std::string bytes = small_display.drain();
      small_bytes += bytes;
      small.feed(bytes);
      const VTermPos at = small.cursor();
      cursor_inside = cursor_inside && at.row < t.rows && at.col < t.columns;
    });
    EXPECT_TRUE(cursor_inside);
    for (int row = 1; row <= t.rows; row++) {
      for (int column = 1; column <= t.columns; column++) {
        SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
        VTermScreenCell got = small.cell(row, column), want = full.cell(row, column);
        ASSERT_EQ(small.character(row, column), full.character(row, column));
        EXPECT_EQ(vterm_color_is_equal(&got.fg, &want.fg), 1);
        EXPECT_EQ(vterm_color_is_equal(&got.bg, &want.bg), 1);
        EXPECT_EQ(got.attrs.bold, want.attrs.bold);
        EXPECT_EQ(got.attrs.blink, want.attrs.blink);
      }
    }
    // Every placement and region inside the terminal.
    const std::regex sequence("\x1b\\[([0-9]+);([0-9]+)([Hr])");
    for (auto it = std::sregex_iterator(small_bytes.begin(), small_bytes.end(), sequence);
         it != std::sregex_iterator(); ++it) {
      const int first = std::stoi((*it)[1]), second = std::stoi((*it)[2]);
      if ((*it)[3] == "H") {
        EXPECT_LE(first, t.rows) << it->str();
        EXPECT_LE(second, t.columns) << it->str();
      } else {
        EXPECT_LE(second, t.rows) << it->str();
      }
    }
    EXPECT_EQ(small.cursor().row, std::min(end_row, t.rows) - 1);
    EXPECT_EQ(small.cursor().col, std::min({end_column, 80, t.columns}) - 1);
  }
}

}  // namespace

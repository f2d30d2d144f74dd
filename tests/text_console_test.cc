/*
 * Drives the text console on an in-memory machine and compares its own state, the display's cells
 * and operation log, and the bytes sent to standard output. Opening picks one of three routes:
 * text goes into the screen's cells, to standard output, or as a stream to a terminal that cannot
 * place text. The console is shared state reached through free functions, so a machine has to
 * exist and be set up before start_up and open_console run. Settings changed afterwards are picked
 * up by opening the console again, as several tests do.
 */
#include "screen/text_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "launch/break_keys.h"
#include "memory/memory_machine.h"
#include "memory/running_machine.h"

namespace {

// A fresh run on the in-memory machine with the console opened; the
// display starts filled with '.' as the shell's leftovers.
struct ConsoleRun {
  // The report position and the kind of standard output are set before open_console, which reads
  // them to choose the route and the first cursor position. The member m is complete by then,
  // although it is declared last, because members are constructed before the constructor's body
  // runs.
  explicit ConsoleRun(int row = 1, int column = 1, bool stdout_console = true) {
    m.display.report_row = row;
    m.display.report_column = column;
    m.host.stdout_console = stdout_console;
    start_up();
    open_console();
  }
  // Counts the log entries that begin with show_cells; rfind with position 0 can match at the
  // start alone, so it serves as a prefix test.
  int shows() const {
    return static_cast<int>(
        std::count_if(m.display.log.begin(), m.display.log.end(),
                      [](const std::string& l) { return l.rfind("show_cells", 0) == 0; }));
  }
  memory::MemoryMachine m;
};

int cursor_row() { return console().cursor_row; }
int cursor_column() { return console().cursor_column; }

// Row and column count from 1, as on the console, hence the column - 1 for substr. A count that
// runs past the row's end is cut short there, which makes the comparison fail rather than read
// outside the row.
std::string cells_text(memory::MemoryDisplay& d, int row, int column, int count) {
  return d.row_text(row).substr(static_cast<size_t>(column - 1), static_cast<size_t>(count));
}

TEST(TextConsole, OpenTakesRouteGeometryAndColoursAndWritesNothing) {
  ConsoleRun run(7, 12, false);
  run.m.host.stdin_console = false;
  // The second opening reads the host again, so that the changed stdin_console shows in the state
  // checked below.
  open_console();
  const TextConsole& c = console();
  EXPECT_EQ(c.route, Route::standard_output);
  EXPECT_FALSE(c.stdin_is_console);
  EXPECT_EQ(c.width, 80);
  EXPECT_EQ(c.height, 25);
  EXPECT_EQ(c.scroll_top, 1);
  // Row 25 lies outside the scroll area, which ends at row 24; many cases below depend on this
  // split.
  EXPECT_EQ(c.scroll_bottom, 24);
  EXPECT_EQ(c.foreground, 7);
  EXPECT_EQ(c.background, 0);
  EXPECT_EQ(c.attribute, 0x07);
  EXPECT_EQ(c.stream_column, 1);
  EXPECT_EQ(cursor_row(), 7);
  EXPECT_EQ(cursor_column(), 12);
  EXPECT_FALSE(c.scroll_pending);
  for (const std::string& op : run.m.display.log) EXPECT_EQ(op, "cursor_position");
  EXPECT_TRUE(run.m.host.out.empty());
}

// The widest display: the console leaves its last column alone, so that a
// full row's cursor column (width + 1) still fits its byte and the next
// character wraps instead of landing at column 0.
TEST(TextConsole, TheWidestDisplayKeepsTheCursorColumnInRange) {
  ConsoleRun run;
  run.m.display = memory::MemoryDisplay(255, 30);
  // The constructor opened the console on the default display, so it is opened again to take the
  // width of the new one.
  open_console();
  EXPECT_EQ(console().width, 254);
  locate(3, 250);
  put_text("ABCDE");
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_column(), 255);
  // The five letters fill columns 250 to 254 and leave the cursor at 255, one past the width.
  // report_text has no fit rule, so the move to row 4 here comes from the wrap of the character
  // itself.
  report_text("Z");
  EXPECT_EQ(cursor_row(), 4);
  EXPECT_EQ(cursor_column(), 2);
  EXPECT_EQ(cells_text(run.m.display, 3, 250, 6), "ABCDE.");
  EXPECT_EQ(cells_text(run.m.display, 4, 1, 1), "Z");
  EXPECT_EQ(cells_text(run.m.display, 2, 255, 1), ".");
}

// One write at a cursor placed with locate: where the text lands and where
// the cursor ends.
TEST(TextConsole, WritesFollowTheFitRuleAndWrapLazily) {
  struct Case {
    const char* name;
    int row, column;
    Text text;
    bool line;
    char mark;  // a byte of the text, and the cell it must land in
    int mark_row, mark_column;
    int want_row, want_column;
  };
  // A text that would pass column 80 starts a new row first, unless it begins in column 1: at
  // column 70, 11 characters end at 70 + 11 - 1 = 80 and stay, while 12 would end at 81 and move.
  // A full row leaves the cursor at 81, and the wrap waits for the next character. Tabs write
  // spaces up to column 9, 17 and so on, or to the row's end.
  const Case cases[] = {
      {"12 chars at 5,70 start a new row", 5, 70, "ABCDEFGHIJKL", false, 'A', 6, 1, 6, 13},
      {"11 chars at 5,70 stay and fill the row", 5, 70, "ABCDEFGHIJK", false, 'K', 5, 80, 5, 81},
      {"a text ending in column 80", 3, 71, "ABCDEFGHIJ", false, 'J', 3, 80, 3, 81},
      {"a text ending in column 80, then its line end", 3, 71, "ABCDEFGHIJ", true, 'A', 3, 71, 4,
       1},
      {"a long text from column 1 wraps", 3, 1, Text(80, 'A') + "BCDEF", false, 'B', 4, 1, 4, 6},
      {"a text of exactly 80 from column 1", 9, 1, Text(79, 'A') + "Z", false, 'Z', 9, 80, 9, 81},
      {"tab at column 1", 4, 1, "\tX", false, 'X', 4, 9, 4, 10},
      {"tab at column 8", 4, 8, "\tX", false, 'X', 4, 9, 4, 10},
      {"tab at column 9 goes on to 17", 4, 9, "\tX", false, 'X', 4, 17, 4, 18},
      {"tab at column 80 fills to the row end", 4, 80, "\t", false, ' ', 4, 80, 4, 81},
      {"tab at column 81 wraps first", 4, 1, Text(80, 'A') + "\tX", false, 'X', 5, 9, 5, 10},
      {"empty put_line is a bare line end", 5, 70, "", true, 0, 0, 0, 6, 1},
      {"empty put_text does nothing", 5, 70, "", false, 0, 0, 0, 5, 70},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ConsoleRun run;
    locate(t.row, t.column);
    // Drops what opening and locate logged, so that the check for an empty text sees the write
    // alone.
    run.m.display.log.clear();
    if (t.line) {
      put_line(t.text);
    } else {
      put_text(t.text);
    }
    EXPECT_EQ(cursor_row(), t.want_row);
    EXPECT_EQ(cursor_column(), t.want_column);
    // A mark_row of 0 means that the case has no character to look for.
    if (t.mark_row > 0) {
      EXPECT_EQ(run.m.display.at(t.mark_row, t.mark_column).character, t.mark);
    }
    if (t.text.empty() && !t.line) {
      EXPECT_TRUE(run.m.display.log.empty());
    }
  }
}

// The row is full with the cursor at column 81 when the line end comes. That line end must use up
// the waiting wrap: X lands on row 4, where a wrap followed by a line end would put it on row 5.
TEST(TextConsole, AFullRowThenALineEndGivesOneBreak) {
  ConsoleRun run;
  locate(3, 71);
  put_line("ABCDEFGHIJ");
  put_text("X");
  EXPECT_EQ(run.m.display.row_text(3).substr(70), "ABCDEFGHIJ");
  EXPECT_EQ(run.m.display.at(4, 1).character, 'X');
  EXPECT_EQ(cursor_row(), 4);
  EXPECT_EQ(cursor_column(), 2);
}

// A text that fits and holds no control code goes to the display in one
// piece; a wrapped text in one piece per row.
TEST(TextConsole, EachRunOfARowIsShownOnce) {
  struct Case {
    const char* name;
    int column;
    Text text;
    int shows;
  };
  // A tab becomes spaces within the same run, so AB, the gap and CD make one piece. The 85 letters
  // split into 80 and 5, and a line end closes the piece before it.
  const Case cases[] = {
      {"a fitting text", 15, "HOLA MUNDO", 1},
      {"a tab between letters", 1, "AB\tCD", 1},
      {"a wrapped text", 1, Text(85, 'W'), 2},
      {"a line end inside", 1, "AB\rCD", 2},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ConsoleRun run;
    locate(5, t.column);
    put_text(t.text);
    EXPECT_EQ(run.shows(), t.shows);
  }
}

TEST(TextConsole, ALineEndOnRow24ScrollsTheScrollAreaOnly) {
  ConsoleRun run;
  locate(25, 1);
  put_text("KEEP");
  locate(2, 1);
  put_text("SECOND");
  locate(24, 1);
  run.m.display.log.clear();
  put_line("A");
  // The entry names the top row, the bottom row and the attribute for the freed row in hex. It
  // comes last in the log because the letter is shown before its line end scrolls.
  EXPECT_EQ(run.m.display.log.back(), "scroll_up 1 24 07");
  EXPECT_EQ(cells_text(run.m.display, 1, 1, 6), "SECOND");
  EXPECT_EQ(cells_text(run.m.display, 23, 1, 1), "A");
  EXPECT_EQ(run.m.display.row_text(24), Text(80, ' '));
  // The dot after KEEP is the display's starting fill: neither the scroll nor the blanking of row
  // 24 has touched row 25.
  EXPECT_EQ(cells_text(run.m.display, 25, 1, 5), "KEEP.");
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(cursor_column(), 1);
}

// From row 25 a line end does not go further down. It scrolls rows 1 to 24 and puts the cursor at
// the start of row 24, so LAST stays where it was written.
TEST(TextConsole, PutLineOnTheLastRowKeepsItsTextAndScrollsAbove) {
  ConsoleRun run;
  locate(25, 1);
  put_line("LAST");
  EXPECT_EQ(cells_text(run.m.display, 25, 1, 5), "LAST.");
  EXPECT_EQ(run.m.display.scrolls, 1);
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(cursor_column(), 1);
}

// A process started with the cursor on the last row, or with a display that
// does not say where its cursor is.
TEST(TextConsole, StartOnTheLastRowScrollsAtTheFirstScreenOperation) {
  struct Case {
    const char* name;
    bool answers;
    int report_column;
    int text_column;
  };
  const Case cases[] = {
      {"cursor reported on row 25", true, 5, 5},
      {"no cursor report", false, 1, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // The machine is set up by hand because the display's answer to the cursor request must be
    // chosen before open_console asks for it.
    memory::MemoryMachine m;
    m.display.answers = t.answers;
    m.display.report_row = 25;
    m.display.report_column = t.report_column;
    m.display.at(2, 1).character = 'S';
    start_up();
    open_console();
    // Opening already counts the cursor as on row 24 but leaves the display unscrolled. The first
    // write settles the debt: S moves from row 2 to row 1, and the text keeps the reported column,
    // or column 1 without a report. The second write must not scroll again.
    EXPECT_TRUE(console().scroll_pending);
    EXPECT_EQ(console().cursor_row, 24);
    EXPECT_EQ(m.display.scrolls, 0);
    put_text("ejecutese!");
    EXPECT_EQ(m.display.begins, 1);
    EXPECT_EQ(m.display.scrolls, 1);
    EXPECT_EQ(m.display.at(1, 1).character, 'S');
    EXPECT_EQ(cells_text(m.display, 24, t.text_column, 10), "ejecutese!");
    EXPECT_EQ(m.display.row_text(25), Text(80, '.'));
    put_text("X");
    EXPECT_EQ(m.display.scrolls, 1);
  }
}

TEST(TextConsole, TextBeforeAnyColourIsLightGreyOnBlack) {
  ConsoleRun run(3, 1);
  // Gives every cell another colour, to show that the console does not take its colours from what
  // is on the display. The text has 13 characters, so column 14 keeps 0x4F.
  for (platform::Cell& cell : run.m.display.grid) cell.attribute = 0x4F;
  put_text("FUERA DE HORA");
  EXPECT_EQ(run.m.display.at(3, 1).attribute, 0x07);
  EXPECT_EQ(run.m.display.at(3, 13).attribute, 0x07);
  EXPECT_EQ(run.m.display.at(3, 14).attribute, 0x4F);
}

TEST(TextConsole, SetColourMakesTheAttribute) {
  struct Case {
    std::optional<int> foreground, background;
    uint8_t attribute;
  };
  // The low four bits of the foreground go to the low half of the attribute, the low three bits of
  // the background to bits 4 to 6, and a foreground of 16 or more sets bit 7. So 30 on 1 is 14 +
  // 16 + 128 = 0x9E, and background 9 counts as 1. An omitted foreground keeps the current 7.
  const Case cases[] = {
      {14, 1, 0x1E}, {30, 1, 0x9E},  {7, 9, 0x17}, {16, 0, 0x80},
      {15, 7, 0x7F}, {31, 15, 0xFF}, {0, 0, 0x00}, {std::nullopt, 4, 0x47},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "foreground " << t.foreground.value_or(-1) << " background "
                                    << t.background.value_or(-1));
    ConsoleRun run(3, 1);
    set_colour(t.foreground, t.background);
    EXPECT_EQ(console().attribute, t.attribute);
    put_text("X");
    EXPECT_EQ(run.m.display.at(3, 1).attribute, t.attribute);
    clear_screen();
    EXPECT_EQ(run.m.display.at(25, 80).attribute, t.attribute);
  }
}

// A refused call raises error 5 and changes no colour: the report that
// follows is still written in the colours set before.
TEST(TextConsole, SetColourOutOfRangeRaisesError5AndChangesNothing) {
  struct Case {
    const char* name;
    std::optional<int> foreground, background, border;
  };
  // All values must be judged before one is stored: with border 16, the foreground and background
  // are valid and still must not take effect. The value 256 would pass as 0 if it were cut to a
  // byte before the check, and a call with no value is refused as well.
  const Case cases[] = {
      {"foreground 32", 32, 1, std::nullopt},
      {"negative foreground", -1, std::nullopt, std::nullopt},
      {"background 16", 14, 16, std::nullopt},
      {"negative background", std::nullopt, -1, std::nullopt},
      {"border 16", 14, 1, 16},
      {"foreground 256", 256, std::nullopt, std::nullopt},
      {"no value at all", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ConsoleRun run(3, 1);
    set_colour(2, 4);
    EXPECT_TRUE(ends_run([&] { set_colour(t.foreground, t.background, t.border); }));
    EXPECT_EQ(console().foreground, 2);
    EXPECT_EQ(console().background, 4);
    EXPECT_EQ(console().border, 0);
    EXPECT_EQ(console().attribute, 0x42);
    // The report starts with a line end from row 3, so its 21 characters stand on row 4, in the
    // attribute 0x42 made by the earlier call.
    EXPECT_EQ(cells_text(run.m.display, 4, 1, 21), "Illegal function call");
    EXPECT_EQ(run.m.display.at(4, 1).attribute, 0x42);
  }
}

TEST(TextConsole, LocateLimits) {
  struct Case {
    std::optional<int> row, column;
    bool valid;
    int want_row, want_column;
  };
  // An omitted value keeps the cursor's own, here row 3 or column 6. Column 65536 + 5 would look
  // like a valid 5 if it were narrowed to 16 bits before the range check. The zeros in the refused
  // rows are not compared.
  const Case cases[] = {
      {25, 80, true, 25, 80},        {1, 1, true, 1, 1},          {12, std::nullopt, true, 12, 6},
      {std::nullopt, 9, true, 3, 9}, {0, 1, false, 0, 0},         {26, 1, false, 0, 0},
      {1, 0, false, 0, 0},           {1, 81, false, 0, 0},        {-1, 1, false, 0, 0},
      {256, 1, false, 0, 0},         {1, 65536 + 5, false, 0, 0}, {26, 0, false, 0, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message()
                 << "row " << t.row.value_or(-99) << " column " << t.column.value_or(-99));
    ConsoleRun run(3, 6);
    put_text("");
    if (t.valid) {
      locate(t.row, t.column);
      EXPECT_EQ(cursor_row(), t.want_row);
      EXPECT_EQ(cursor_column(), t.want_column);
    } else {
      // The report begins with a line end from where the cursor stood.
      EXPECT_TRUE(ends_run([&] { locate(t.row, t.column); }));
      EXPECT_EQ(cells_text(run.m.display, 4, 1, 21), "Illegal function call");
    }
  }
}

// Control codes on the screen route, at the edges of the scroll area
// (rows 1 to 24) and outside it (row 25).
TEST(TextConsole, ControlCodesMoveTheCursorWithinTheScrollArea) {
  struct Case {
    const char* name;
    int row, column;
    char byte;
    int want_row, want_column;
  };
  // Codes 28 to 31 move by one place and stop at the edges without scrolling. Left and right pass
  // from row to row inside rows 1 to 24, but on row 25 the cursor stays in its row; code 11 leaves
  // row 25 for the top left corner.
  const Case cases[] = {
      {"11 goes home", 10, 5, 11, 1, 1},
      {"11 from row 25", 25, 5, 11, 1, 1},
      {"12 clears and goes home", 10, 5, 12, 1, 1},
      {"28 right", 5, 10, 28, 5, 11},
      {"28 from column 80 to the next row", 5, 80, 28, 6, 1},
      {"28 at column 80 of row 24 stays", 24, 80, 28, 24, 80},
      {"28 on row 25 moves right", 25, 10, 28, 25, 11},
      {"28 at column 80 of row 25 stays", 25, 80, 28, 25, 80},
      {"29 left", 5, 10, 29, 5, 9},
      {"29 from column 1 to the row above", 5, 1, 29, 4, 80},
      {"29 at column 1 of row 1 stays", 1, 1, 29, 1, 1},
      {"29 at column 1 of row 25 stays", 25, 1, 29, 25, 1},
      {"30 up", 5, 3, 30, 4, 3},
      {"30 on row 1 stays", 1, 3, 30, 1, 3},
      {"30 on row 25 stays", 25, 3, 30, 25, 3},
      {"31 down", 5, 3, 31, 6, 3},
      {"31 on row 24 stays", 24, 3, 31, 24, 3},
      {"31 on row 25 stays", 25, 3, 31, 25, 3},
      {"13 is a line end", 5, 3, 13, 6, 1},
      {"10 is a line end", 5, 3, 10, 6, 1},
      {"7 leaves the cursor", 5, 3, 7, 5, 3},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ConsoleRun run;
    locate(t.row, t.column);
    run.m.display.log.clear();
    put_text(Text(1, t.byte));
    EXPECT_EQ(cursor_row(), t.want_row);
    EXPECT_EQ(cursor_column(), t.want_column);
    // On the screen route the bell goes to standard output; the other codes in the table must send
    // nothing there.
    EXPECT_EQ(run.m.host.out, t.byte == 7 ? "\a" : "");
    if (t.byte == 12) {
      EXPECT_EQ(run.m.display.row_text(1), Text(80, ' '));
      EXPECT_EQ(run.m.display.row_text(25), Text(80, ' '));
    } else if (t.byte != 10 && t.byte != 13) {
      // These codes change the console's cursor without any display operation. The message is
      // evaluated when the check fails, and the log then has a front entry to print.
      EXPECT_TRUE(run.m.display.log.empty()) << run.m.display.log.front();
    }
  }
}

TEST(TextConsole, OtherControlBytesAreStoredAsGlyphs) {
  ConsoleRun run(3, 1);
  // The list of characters keeps the leading zero byte, at which a string literal would end. The
  // cast below makes 0xff compare as 255 where char is signed.
  const Text bytes = {'\0', '\x01', '\x08', '\x1b', '\x7f', '\xff'};
  put_text(bytes);
  for (size_t i = 0; i < bytes.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.m.display.at(3, static_cast<int>(i) + 1).character,
              static_cast<uint8_t>(bytes[i]));
  }
  EXPECT_EQ(cursor_column(), 7);
  EXPECT_TRUE(run.m.host.out.empty());
}

// The console's grid and what the display shows agree cell for cell after
// clears, scrolls and wraps.
TEST(TextConsole, GridAndDisplayAgree) {
  ConsoleRun run(25, 1);
  set_colour(14, 1);
  clear_screen();
  // Thirty lines are more than the 24 rows of the scroll area, so some of them scroll wherever the
  // first one stands. Lengths of 1 to 7 leave blanks of the current colour beside the text.
  for (int i = 0; i < 30; i++)
    put_line(Text(static_cast<size_t>(i % 7 + 1), static_cast<char>('a' + i % 26)));
  set_colour(30, 2);
  // The 100 letters wrap after 80, the tab goes from column 21 to 25, and the up and left codes
  // then bring Q to column 24 of the row above, over a Z. This covers overwriting as well as
  // appending.
  put_text(Text(100, 'Z') + "\t\x1e\x1dQ");
  locate(25, 70);
  put_text("ROW25");
  for (int row = 1; row <= 25; row++) {
    for (int column = 1; column <= 80; column++) {
      SCOPED_TRACE(testing::Message() << row << "," << column);
      // The grid is stored row after row without gaps: row 2, column 1 is index 80, and row 25,
      // column 80 is index 1999.
      const platform::Cell& want =
          console().cells[static_cast<size_t>((row - 1) * 80 + column - 1)];
      const platform::Cell& got = run.m.display.at(row, column);
      ASSERT_EQ(got.character, want.character);
      ASSERT_EQ(got.attribute, want.attribute);
    }
  }
}

// The standard-output route: the bytes that reach the file, and the column
// count the fit rule uses there.
TEST(TextConsole, StandardOutputRouteBytes) {
  struct Case {
    const char* name;
    Text first;
    std::optional<Text> second;
    bool second_line;
    std::string out;
    int stream_column;
  };
  const std::string a80(80, 'a');
  // The fit rule uses the stream's own column. After 80 characters it is 81, and an empty text
  // ends at 81 + 0 - 1 = 80 and stays; after 81 characters the sum is 81, so even an empty text
  // breaks the line, and put_line adds its own line end. Control bytes such as bell and ESC count
  // as a column here. The string with a zero byte needs its explicit length.
  const Case cases[] = {
      {"a line", "AB", "", true, "AB\r\n", 1},
      {"CR and LF each become CR LF", "A\rB\nC", "", false, "A\r\nB\r\nC", 2},
      {"NUL is dropped and counts nothing", std::string("A\0B", 3), "", false, "AB", 3},
      {"tab goes to the next 8k+1", "\tX", "", false, "\tX", 10},
      {"tab from column 9", "12345678\t", "", false, "12345678\t", 17},
      {"tab from column 4", "abc\t", "", false, "abc\t", 9},
      {"11 and 12 go out and reset", "AB\x0b", "C\x0c", false,
       "AB\x0b"
       "C\x0c",
       1},
      {"bell and ESC go out as they are", "\a\x1b", "", false, "\a\x1b", 3},
      {"fit rule on the stream", std::string(70, 'x'), "ABCDEFGHIJKL", false,
       std::string(70, 'x') + "\r\nABCDEFGHIJKL", 13},
      {"column 81: an empty text stays", a80, "", false, a80, 81},
      {"column 81: any text starts a new line", a80, "b", false, a80 + "\r\nb", 2},
      {"past 81: even an empty text starts a new line", a80 + "a", "", false, a80 + "a\r\n", 1},
      {"past 81: an empty line is two line ends", a80 + "a", "", true, a80 + "a\r\n\r\n", 1},
      {"the count stops at 255", std::string(300, 'y'), std::nullopt, false, std::string(300, 'y'),
       255},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ConsoleRun run(3, 4, false);
    put_text(t.first);
    if (t.second_line) {
      // The optional is read without a check, so a row with second_line set must give a second
      // text, even an empty one.
      put_line(*t.second);
    } else if (t.second) {
      put_text(*t.second);
    }
    EXPECT_EQ(run.m.host.out, t.out);
    EXPECT_EQ(console().stream_column, t.stream_column);
    EXPECT_EQ(run.shows(), 0);
    EXPECT_EQ(run.m.display.begins, 0);
    // The screen cursor stays where the display reported it, since the text moved the stream's
    // column alone.
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_column(), 4);
  }
}

// A terminal that cannot place text (no cursor addressing) gets the texts
// as the standard-output route writes them, in the same order, with the
// same line ends and fit rule; nothing goes into its cells and nothing to
// standard output but what the route itself would write there.
TEST(TextConsole, ATerminalWithoutCursorAddressingTakesTheStream) {
  // Both runs make the same calls, including clear_screen and locate, which must add no bytes to
  // the stream. The 70 letters followed by 12 more bring the fit rule into play.
  auto script = [] {
    put_text("ejecutese!");
    set_colour(14, 1);
    clear_screen();
    locate(1, 25);
    put_line("HORALUX: Control horario");
    locate(5, 15);
    put_text(" EL PROGRAMA ");
    put_text("A\tB\rC\x1b[2J\a");
    put_line(" SE EJECUTA EN EL HORARIO");
    put_text(std::string(70, 'x'));
    put_text("ABCDEFGHIJKL");
    report_text("*Break*");
    report_line_end();
  };
  ConsoleRun file(3, 4, false);
  script();
  // The copy is taken before the second machine is built and opened, as the script then runs
  // against that one.
  const std::string file_bytes = file.m.host.out;

  ConsoleRun terminal(3, 4, true);
  // The constructor opened the console with a display that places text; the route changes at the
  // next opening.
  terminal.m.display.places = false;
  open_console();
  EXPECT_EQ(console().route, Route::display_stream);
  script();
  EXPECT_EQ(terminal.m.display.stream, file_bytes);
  // The script's bell byte travels in the stream with the text, unlike on the screen route, where
  // it goes to standard output.
  EXPECT_EQ(terminal.m.host.out, "");
  EXPECT_EQ(terminal.shows(), 0);
  EXPECT_EQ(console().stream_column, 1);
}

// Redirected output: the texts go to the file, yet clearing and cursor
// placement act on the screen.
TEST(TextConsole, StandardOutputRouteStillClearsAndPlacesTheCursor) {
  ConsoleRun run(3, 4, false);
  set_colour(14, 1);
  clear_screen();
  EXPECT_EQ(run.m.display.begins, 1);
  EXPECT_EQ(run.m.display.row_text(13), Text(80, ' '));
  EXPECT_EQ(run.m.display.at(25, 80).attribute, 0x1E);
  locate(10, 25);
  put_line("Hora Actual: 15:00:00");
  EXPECT_EQ(cursor_row(), 10);
  EXPECT_EQ(cursor_column(), 25);
  // Cursor placement leaves no trace in the file: the line stands at its very start, although
  // locate asked for row 10, column 25.
  EXPECT_EQ(run.m.host.out, "Hora Actual: 15:00:00\r\n");
  EXPECT_EQ(run.m.display.row_text(10), Text(80, ' '));
}

TEST(TextConsole, AFailedWriteToTheOutputDeviceEndsTheRun) {
  ConsoleRun run(3, 4, false);
  // A nonzero value makes the host's writes to standard output fail, and put_text must then end
  // the run instead of returning.
  run.m.host.stdout_error = 25;
  EXPECT_TRUE(ends_run([&] { put_text("x"); }));
}

TEST(TextConsole, ReportTextHasNoFitRuleAndItsLineEndScrolls) {
  ConsoleRun run;
  locate(24, 70);
  // From column 70, 11 of the 21 characters fit. The other 10 wrap after a scroll, which lifts the
  // first part to row 23; put_text would have moved the whole text to a new row.
  report_text("Illegal function call");
  EXPECT_EQ(run.m.display.scrolls, 1);
  EXPECT_EQ(cells_text(run.m.display, 23, 70, 11), "Illegal fun");
  EXPECT_EQ(cells_text(run.m.display, 24, 1, 10), "ction call");
  report_line_end();
  EXPECT_EQ(run.m.display.scrolls, 2);
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(cursor_column(), 1);
}

TEST(TextConsole, ReportOnTheStandardOutputRoute) {
  ConsoleRun run(3, 4, false);
  put_text(std::string(79, 'x'));
  // The stream is at column 80, so put_text would break the line before these seven characters. A
  // report follows directly.
  report_text("*Break*");
  report_line_end();
  EXPECT_EQ(run.m.host.out, std::string(79, 'x') + "*Break*\r\n");
  EXPECT_EQ(console().stream_column, 1);
  EXPECT_EQ(run.shows(), 0);
}

TEST(TextConsole, PrinterEchoTakesEveryStoredByteAndLineEnds) {
  ConsoleRun run(3, 1);
  put_text("no echo yet ");
  run.m.keyboard.press(platform::Key::echo_key);
  // The key press takes effect when check_break reads the keyboard, so the text written before it
  // must not reach the printer.
  check_break();
  ASSERT_TRUE(printer_echo_on());
  put_line("A\rB\tC");
  put_text("\x1e\x07Z");
  // The tab is printed as the seven spaces from column 2 to 8, while the cursor-up code and the
  // bell print nothing.
  EXPECT_EQ(run.m.host.printed, "A\r\nB       C\r\nZ");
}

TEST(TextConsole, ReleaseResumeAndClose) {
  ConsoleRun run;
  set_colour(14, 1);
  locate(5, 71);
  put_text("ABCDEFGHIJ");
  release_console();
  EXPECT_TRUE(run.m.display.released);
  EXPECT_EQ(run.m.display.cursor_row, 5);
  // The console's column is 81 after the full row, a place the display does not have, so it is
  // handed over as 80.
  EXPECT_EQ(run.m.display.cursor_column, 80);
  EXPECT_EQ(run.m.display.release_attribute, 0x1E);

  // The command left its cursor on the last row: a line end scrolls.
  run.m.display.report_row = 25;
  run.m.display.report_column = 17;
  resume_console();
  EXPECT_EQ(run.m.display.begins, 2);
  // Resuming scrolls at once, unlike opening, which puts the scroll off. The reported column 17 is
  // dropped because the line end leads to column 1.
  EXPECT_EQ(run.m.display.scrolls, 1);
  EXPECT_EQ(run.m.display.log.back(), "scroll_up 1 24 1E");
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(cursor_column(), 1);

  release_console();
  run.m.display.report_row = 9;
  run.m.display.report_column = 17;
  resume_console();
  // The count is still 1: a cursor reported above the last row is taken over as it is, column
  // included.
  EXPECT_EQ(run.m.display.scrolls, 1);
  EXPECT_EQ(cursor_row(), 9);
  EXPECT_EQ(cursor_column(), 17);

  put_line("fin");
  close_console();
  EXPECT_TRUE(run.m.display.closed);
  EXPECT_EQ(run.m.display.cursor_row, 10);
  EXPECT_EQ(run.m.display.cursor_column, 1);
}

TEST(TextConsole, CloseWithoutAnyScreenOperationLeavesTheDisplayAlone) {
  ConsoleRun run(3, 4, false);
  put_line("redirected");
  close_console();
  // Closing must not touch a display that was never begun, or a run with redirected output would
  // disturb the screen.
  EXPECT_FALSE(run.m.display.closed);
  EXPECT_EQ(run.m.display.begins, 0);
}

}  // namespace

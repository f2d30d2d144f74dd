// The console display against a real console (wine's, in a terminal):
// what it wrote is read back from the screen buffer cell by cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/win32/win32.h"
#include "win32/console.h"

namespace {

using platform::Cell;

// Drives a platform::Display against the console's screen buffer and reads the result back through
// test_console::Screen. Apart from the last test, which passes an invalid handle, each test builds
// a Screen first, whose constructor blanks the window, and gives its handle to console_display, so
// both work on one buffer. Rows and columns count from 1 in both, while raw console coordinates
// count from 0. The display is deleted while the Screen still holds the handle open.
TEST(ConsoleDisplay, TakesTheGeometryOfTheVisibleWindow) {
  test_console::Screen screen;
  platform::Display* d = platform::console_display(screen.out);
  const SMALL_RECT window = screen.info().srWindow;
  EXPECT_EQ(d->width(), std::max(80, window.Right - window.Left + 1));
  EXPECT_EQ(d->height(), std::max(25, window.Bottom - window.Top + 1));
  delete d;
}

// A byte below 0x20 is stored as its code page 437 glyph and not acted on: 0x0D becomes U+266A and
// moves no cursor. The blink bit is dropped from the attribute, so 0x9E arrives as 0x1E.
TEST(ConsoleDisplay, CellsGoInAsTheirGlyphsAndAttributes) {
  test_console::Screen screen;
  platform::Display* d = platform::console_display(screen.out);
  struct Case {
    const char* name;
    int row, column;
    Cell cell;
    wchar_t glyph;
    WORD attribute;
  } cases[] = {
      {"letter yellow on blue", 2, 1, {'A', 0x1E}, L'A', 0x1E},
      {"control byte as its glyph", 2, 2, {0x01, 0x1E}, 0x263A, 0x1E},
      {"carriage return as its glyph", 2, 3, {0x0D, 0x07}, 0x266A, 0x07},
      {"escape as its glyph", 2, 4, {0x1B, 0x07}, 0x2190, 0x07},
      {"accented letter", 2, 5, {0xA1, 0x1E}, 0x00ED, 0x1E},
      {"byte 127", 2, 6, {0x7F, 0x1E}, 0x2302, 0x1E},
      {"blink shown steady", 2, 7, {'B', 0x9E}, L'B', 0x1E},
      {"last column", 3, 80, {'Z', 0x4F}, L'Z', 0x4F},
  };
  // All the cells are written before the first is read, so a write that spoils an earlier cell
  // fails too.
  for (const Case& c : cases) d->show_cells(c.row, c.column, &c.cell, 1);
  for (const Case& c : cases) {
    const CHAR_INFO got = screen.cell(c.row, c.column);
    EXPECT_EQ(got.Char.UnicodeChar, c.glyph) << c.name;
    EXPECT_EQ(got.Attributes, c.attribute) << c.name;
  }
  delete d;
}

TEST(ConsoleDisplay, ARunOfCellsIsClippedAtTheRightEdge) {
  test_console::Screen screen;
  platform::Display* d = platform::console_display(screen.out);
  const int width = screen.info().srWindow.Right - screen.info().srWindow.Left + 1;
  std::vector<Cell> cells(10, Cell{'x', 0x1E});
  screen.fill_row(5, L'.', 0x07);
  // Ten cells from column width - 2 leave room for three: in a window of 80 they fill columns 78
  // to 80, and the other seven are dropped.
  d->show_cells(4, width - 2, cells.data(), 10);
  EXPECT_EQ(screen.text(4).substr(static_cast<size_t>(width - 3)), L"xxx");
  EXPECT_EQ(screen.text(5)[0], L'.') << "nothing wraps onto the next row";
  delete d;
}

TEST(ConsoleDisplay, ScrollMovesTheAreaUpAndBlanksItsBottomRow) {
  test_console::Screen screen;
  platform::Display* d = platform::console_display(screen.out);
  // Each row carries its own digit, so the first column alone tells where a row went: 2 is lost, 3
  // to 5 move up by one, 1 and 6 stay.
  for (int row = 1; row <= 6; row++) screen.fill_row(row, static_cast<wchar_t>(L'0' + row), 0x07);
  d->scroll_up(2, 5, 0x1E);
  const std::wstring expected_first[] = {L"1", L"3", L"4", L"5", L" ", L"6"};
  for (int row = 1; row <= 6; row++) {
    EXPECT_EQ(screen.text(row).substr(0, 1), expected_first[row - 1]) << "row " << row;
  }
  EXPECT_EQ(screen.cell(5, 40).Attributes, 0x1E) << "the new row in the attribute";
  EXPECT_EQ(screen.cell(6, 40).Attributes, 0x07) << "below the area untouched";
  delete d;
}

TEST(ConsoleDisplay, FillBlanksTheRowsInTheAttribute) {
  test_console::Screen screen;
  platform::Display* d = platform::console_display(screen.out);
  // Rows 1 and 4 are guards: both bounds of fill_rows are inclusive, and nothing beyond them may
  // change.
  for (int row = 1; row <= 4; row++) screen.fill_row(row, L'#', 0x07);
  d->fill_rows(2, 3, 0x1E);
  EXPECT_EQ(screen.text(1)[0], L'#');
  for (int row = 2; row <= 3; row++) {
    for (int column : {1, 40, 80}) {
      EXPECT_EQ(screen.cell(row, column).Char.UnicodeChar, L' ') << row << "," << column;
      EXPECT_EQ(screen.cell(row, column).Attributes, 0x1E) << row << "," << column;
    }
  }
  EXPECT_EQ(screen.text(4)[0], L'#');
  delete d;
}

TEST(ConsoleDisplay, CursorHiddenWhileDrawingAndPutBackWhereTheRunLeftIt) {
  test_console::Screen screen;
  CONSOLE_CURSOR_INFO before{};
  GetConsoleCursorInfo(screen.out, &before);
  // Read before release changes the attribute, as close has to bring this value back.
  const WORD attribute_before = screen.info().wAttributes;
  platform::Display* d = platform::console_display(screen.out);
  // COORD holds x, then y, from 0, so {4, 6} is column 5 of row 7.
  SetConsoleCursorPosition(screen.out, COORD{4, 6});
  int row = 0, column = 0;
  ASSERT_TRUE(d->cursor_position(row, column));
  EXPECT_EQ(row, 7);
  EXPECT_EQ(column, 5);

  d->begin_drawing();
  CONSOLE_CURSOR_INFO drawing{};
  GetConsoleCursorInfo(screen.out, &drawing);
  EXPECT_FALSE(drawing.bVisible);

  d->release(10, 3, 0x1E);
  CONSOLE_CURSOR_INFO released{};
  GetConsoleCursorInfo(screen.out, &released);
  EXPECT_TRUE(released.bVisible);
  EXPECT_EQ(screen.info().wAttributes, 0x1E) << "the command writes in the console's colours";
  EXPECT_EQ(screen.info().dwCursorPosition.X, 2);
  EXPECT_EQ(screen.info().dwCursorPosition.Y, screen.info().srWindow.Top + 9);

  // Hides the cursor once more, so that close has to show it itself and can't pass on what release
  // did.
  d->begin_drawing();
  d->close(12, 1);
  CONSOLE_CURSOR_INFO closed{};
  GetConsoleCursorInfo(screen.out, &closed);
  EXPECT_TRUE(closed.bVisible);
  EXPECT_EQ(closed.dwSize, before.dwSize);
  EXPECT_EQ(screen.info().wAttributes, attribute_before);
  EXPECT_EQ(screen.info().dwCursorPosition.Y, screen.info().srWindow.Top + 11);
  delete d;
}

// With no console the size falls back to 80 by 25, and show_cells has to return without harm.
TEST(ConsoleDisplay, NoConsoleShowsNothing) {
  platform::Display* d = platform::console_display(INVALID_HANDLE_VALUE);
  int row = 0, column = 0;
  EXPECT_FALSE(d->cursor_position(row, column));
  EXPECT_EQ(d->width(), 80);
  EXPECT_EQ(d->height(), 25);
  const Cell cell{'A', 0x1E};
  d->show_cells(1, 1, &cell, 1);
  delete d;
}

}  // namespace

// The display on a Windows console: the visible window of the console's
// screen buffer, drawn through the console API. Each cell goes into the
// buffer as its code page 437 glyph and the PC attribute byte; nothing is
// written as a character stream, so no text can act on the console, and
// nothing is asked of a terminal (the console knows its cursor).
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/cp437.h"
#include "platform/no_colour.h"
#include "platform/null_display.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

// The console's attribute byte is the PC's, except bit 7: the PC blinks
// with it, the console shows a bright background. Blink is shown steady.
constexpr WORD CONSOLE_ATTRIBUTE_MASK = 0x7F;

WORD console_attribute(uint8_t attribute) { return attribute & CONSOLE_ATTRIBUTE_MASK; }

class ConsoleDisplay final : public Display {
 public:
  explicit ConsoleDisplay(HANDLE buffer) : buffer_(buffer) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(buffer_, &info)) {
      window_ = info.srWindow;
      start_attribute_ = info.wAttributes;
    } else {
      window_ = {0, 0, LEAST_WIDTH - 1, LEAST_HEIGHT - 1};
    }
    shown_width_ = window_.Right - window_.Left + 1;
    shown_height_ = window_.Bottom - window_.Top + 1;
    width_ = std::clamp(shown_width_, LEAST_WIDTH, LARGEST_GEOMETRY);
    height_ = std::clamp(shown_height_, LEAST_HEIGHT, LARGEST_GEOMETRY);
    if (!GetConsoleCursorInfo(buffer_, &start_cursor_)) start_cursor_ = {25, TRUE};
  }

  int width() override { return width_; }
  int height() override { return height_; }

  bool cursor_position(int& row, int& column) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(buffer_, &info)) return false;
    // The window may have moved since the display was opened (a command
    // that scrolled the buffer): the screen is the window as it is now.
    window_ = info.srWindow;
    row = info.dwCursorPosition.Y - window_.Top + 1;
    column = info.dwCursorPosition.X - window_.Left + 1;
    return row >= 1 && row <= shown_height_ && column >= 1 && column <= shown_width_;
  }

  void begin_drawing() override {
    CONSOLE_CURSOR_INFO hidden = start_cursor_;
    hidden.bVisible = FALSE;
    SetConsoleCursorInfo(buffer_, &hidden);
  }

  void show_cells(int row, int column, const Cell* cells, int count) override {
    if (!shown(row) || column < 1 || count <= 0) return;
    count = std::min(count, shown_width_ + 1 - column);
    if (count <= 0) return;
    std::vector<CHAR_INFO> out(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
      out[static_cast<size_t>(i)].Char.UnicodeChar =
          static_cast<WCHAR>(cp437_code_point(cells[i].character));
      out[static_cast<size_t>(i)].Attributes = shown_attribute(cells[i].attribute);
    }
    SMALL_RECT area = cell_rect(row, column, row, column + count - 1);
    WriteConsoleOutputW(buffer_, out.data(), COORD{static_cast<SHORT>(count), 1}, COORD{0, 0},
                        &area);
  }

  void scroll_up(int top, int bottom, uint8_t attribute) override {
    if (!shown(top) || top > bottom) return;
    bottom = std::min(bottom, shown_height_);
    const SMALL_RECT area = cell_rect(top, 1, bottom, shown_width_);
    SMALL_RECT moved = area;
    moved.Top = static_cast<SHORT>(moved.Top + 1);
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = shown_attribute(attribute);
    if (top == bottom) {
      fill_rows(top, bottom, attribute);
      return;
    }
    // What moves out of the area is clipped away; the row left at its
    // bottom is filled with blanks in the attribute.
    ScrollConsoleScreenBufferW(buffer_, &moved, &area, COORD{area.Left, area.Top}, &blank);
  }

  void fill_rows(int top, int bottom, uint8_t attribute) override {
    if (!shown(top) || top > bottom) return;
    bottom = std::min(bottom, shown_height_);
    for (int row = top; row <= bottom; row++) {
      const COORD start = cell_coord(row, 1);
      DWORD done = 0;
      FillConsoleOutputCharacterW(buffer_, L' ', static_cast<DWORD>(shown_width_), start, &done);
      FillConsoleOutputAttribute(buffer_, shown_attribute(attribute),
                                 static_cast<DWORD>(shown_width_), start, &done);
    }
  }

  void release(int row, int column, uint8_t attribute) override {
    // The command's own output shows in the console's colours, as it did on
    // the PC: what the run drew in stays the console's attribute.
    SetConsoleTextAttribute(buffer_, shown_attribute(attribute));
    show_cursor_at(row, column);
  }

  // A console has no job control: the process is never stopped.
  void suspend() override {}
  void resume() override {}

  void close(int row, int column) override {
    SetConsoleTextAttribute(buffer_, start_attribute_);
    show_cursor_at(row, column);
  }

 private:
  // Without colours (NO_COLOR) every cell takes the console's own colours as
  // the run found them: a console has no bold to show the bright ones by, and
  // their intensity would be a colour of its own.
  WORD shown_attribute(uint8_t attribute) const {
    return plain_ ? static_cast<WORD>(start_attribute_ & CONSOLE_ATTRIBUTE_MASK)
                  : console_attribute(attribute);
  }

  bool shown(int row) const { return row >= 1 && row <= shown_height_; }

  COORD cell_coord(int row, int column) const {
    return COORD{static_cast<SHORT>(window_.Left + column - 1),
                 static_cast<SHORT>(window_.Top + row - 1)};
  }

  SMALL_RECT cell_rect(int top, int left, int bottom, int right) const {
    const COORD first = cell_coord(top, left);
    const COORD last = cell_coord(bottom, right);
    return SMALL_RECT{first.X, first.Y, last.X, last.Y};
  }

  void show_cursor_at(int row, int column) {
    row = std::clamp(row, 1, shown_height_);
    column = std::clamp(column, 1, shown_width_);
    SetConsoleCursorPosition(buffer_, cell_coord(row, column));
    SetConsoleCursorInfo(buffer_, &start_cursor_);
  }

  HANDLE buffer_;
  SMALL_RECT window_{};
  int shown_width_ = LEAST_WIDTH;  // the window itself, which may be smaller
  int shown_height_ = LEAST_HEIGHT;
  int width_ = LEAST_WIDTH;
  int height_ = LEAST_HEIGHT;
  WORD start_attribute_ = 0x07;
  bool plain_ = colours_refused(std::getenv("NO_COLOR"));
  CONSOLE_CURSOR_INFO start_cursor_{};
};

}  // namespace

Display* console_display(HANDLE buffer) {
  if (!is_console(buffer)) return null_display().release();
  return new ConsoleDisplay(buffer);
}

Display* win32_display() {
  static Display* const display = [] {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (is_console(out)) return console_display(out);
    // Standard output redirected: the screen operations still act on the
    // console the process has, if it has one.
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    return console_display(console);
  }();
  return display;
}

}  // namespace platform

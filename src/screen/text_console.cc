#include "screen/text_console.h"

#include <algorithm>

#include "launch/break_keys.h"
#include "launch/ending.h"
#include "platform/errors.h"

namespace {

using platform::ILLEGAL_FUNCTION_CALL;
using platform::TAB_STOP;

constexpr uint8_t BLANK = ' ';
constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

TextConsole the_console;

// Cells stored on one row and not yet shown: shown in one show_cells call
// when the writing leaves the row or does anything but store.
struct PendingRun {
  int row = 0;
  int column = 0;
  int count = 0;
};
PendingRun pending;

platform::Display& display() { return *platform::machine().display; }
platform::Host& host() { return *platform::machine().host; }

platform::Cell& cell(int row, int column) {
  TextConsole& c = the_console;
  return c.cells[static_cast<size_t>((row - 1) * c.width + (column - 1))];
}

// The display's cursor column, for the cursor the console keeps: column
// W + 1 (the row full, not yet left) shows as column W.
int shown_column() { return std::min<int>(the_console.cursor_column, the_console.width); }

void echo(const uint8_t* bytes, size_t count) {
  if (count > 0 && printer_echo_on()) echo_to_printer(bytes, count);
}

void echo_line_end() {
  static constexpr uint8_t CR_LF[] = {CR, LF};
  echo(CR_LF, sizeof CR_LF);
}

void flush_pending() {
  if (pending.count == 0) return;
  PendingRun run = pending;
  pending = {};
  const platform::Cell* first = &cell(run.row, run.column);
  display().show_cells(run.row, run.column, first, run.count);
  if (printer_echo_on()) {
    uint8_t bytes[256];
    for (int i = 0; i < run.count; i++) bytes[i] = first[i].character;
    echo_to_printer(bytes, static_cast<size_t>(run.count));
  }
}

void fill_grid_rows(int top, int bottom) {
  TextConsole& c = the_console;
  auto begin = c.cells.begin() + (top - 1) * c.width;
  auto end = c.cells.begin() + bottom * c.width;
  std::fill(begin, end, platform::Cell{BLANK, c.attribute});
}

void scroll_area_up() {
  TextConsole& c = the_console;
  flush_pending();
  auto area = c.cells.begin() + (c.scroll_top - 1) * c.width;
  auto area_end = c.cells.begin() + c.scroll_bottom * c.width;
  std::copy(area + c.width, area_end, area);
  fill_grid_rows(c.scroll_bottom, c.scroll_bottom);
  display().scroll_up(c.scroll_top, c.scroll_bottom, c.attribute);
}

// Once, at the first operation that acts on the screen: the display made
// ready for the run's drawing, then the scroll owed to a cursor that stood
// on the last row.
void ready_screen() {
  TextConsole& c = the_console;
  if (c.screen_ready) return;
  c.screen_ready = true;
  display().begin_drawing();
  if (c.scroll_pending) {
    c.scroll_pending = false;
    scroll_area_up();
  }
}

void line_end() {
  TextConsole& c = the_console;
  flush_pending();
  c.cursor_column = 1;
  if (c.cursor_row == c.height) c.cursor_row = static_cast<uint8_t>(c.height - 1);
  if (c.cursor_row == c.scroll_bottom) {
    scroll_area_up();
  } else {
    c.cursor_row++;
  }
}

// A line end that text asked for: the printer gets it too.
void text_line_end() {
  line_end();
  echo_line_end();
}

void store(uint8_t byte) {
  TextConsole& c = the_console;
  if (c.cursor_column > c.width) line_end();
  cell(c.cursor_row, c.cursor_column) = {byte, c.attribute};
  if (pending.count > 0 &&
      (pending.row != c.cursor_row || pending.column + pending.count != c.cursor_column)) {
    flush_pending();
  }
  if (pending.count == 0) pending = {c.cursor_row, c.cursor_column, 0};
  pending.count++;
  c.cursor_column++;
}

void move_cursor(int row, int column) {
  flush_pending();
  the_console.cursor_row = static_cast<uint8_t>(row);
  the_console.cursor_column = static_cast<uint8_t>(column);
}

bool in_scroll_area(int row) {
  return row >= the_console.scroll_top && row <= the_console.scroll_bottom;
}

void ring_bell() {
  flush_pending();
  static constexpr uint8_t BELL = 7;
  int error = host().write_stdout(&BELL, 1);
  if (error != 0) device_error(error);
}

void clear_cells() {
  TextConsole& c = the_console;
  flush_pending();
  fill_grid_rows(1, c.height);
  display().fill_rows(1, c.height, c.attribute);
  c.cursor_row = c.scroll_top;
  c.cursor_column = 1;
}

// Step 2 of writing on the screen: control codes act, every other byte is
// stored at the cursor.
void write_screen_bytes(const Text& text) {
  TextConsole& c = the_console;
  for (unsigned char byte : text) {
    const int column = c.cursor_column;
    switch (byte) {
      case 7:
        ring_bell();
        break;
      case 9:
        do {
          store(BLANK);
        } while ((c.cursor_column - 1) % TAB_STOP != 0);
        break;
      case 10:
      case 13:
        text_line_end();
        break;
      case 11:
        move_cursor(c.scroll_top, 1);
        break;
      case 12:
        clear_cells();
        break;
      case 28:
        if (column < c.width) {
          move_cursor(c.cursor_row, column + 1);
        } else if (in_scroll_area(c.cursor_row) && c.cursor_row != c.scroll_bottom) {
          move_cursor(c.cursor_row + 1, 1);
        }
        break;
      case 29:
        if (column > 1) {
          move_cursor(c.cursor_row, column - 1);
        } else if (in_scroll_area(c.cursor_row) && c.cursor_row != c.scroll_top) {
          move_cursor(c.cursor_row - 1, c.width);
        }
        break;
      case 30:
        if (in_scroll_area(c.cursor_row) && c.cursor_row != c.scroll_top)
          move_cursor(c.cursor_row - 1, column);
        break;
      case 31:
        if (in_scroll_area(c.cursor_row) && c.cursor_row != c.scroll_bottom)
          move_cursor(c.cursor_row + 1, column);
        break;
      default:
        store(byte);
        break;
    }
  }
  flush_pending();
}

// The standard-output route: the bytes of the stream, CR and LF each as
// CR LF and NUL dropped, written in one go; to the terminal itself on the
// display stream.
void write_stream(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  if (the_console.route == Route::display_stream) {
    display().show_stream(bytes, count);
    return;
  }
  int error = host().write_stdout(bytes, count);
  if (error != 0) device_error(error);
}

void write_stream_line_end() {
  static constexpr uint8_t CR_LF[] = {CR, LF};
  the_console.stream_column = 1;
  write_stream(CR_LF, sizeof CR_LF);
}

void write_stream_bytes(const Text& text) {
  TextConsole& c = the_console;
  std::basic_string<uint8_t> out;
  out.reserve(text.size() + 16);
  int column = c.stream_column;
  for (unsigned char byte : text) {
    switch (byte) {
      case 0:
        continue;
      case 10:
      case 13:
        out.push_back(CR);
        out.push_back(LF);
        column = 1;
        continue;
      case 11:
      case 12:
        column = 1;
        break;
      case 9:
        column = ((column - 1) / TAB_STOP + 1) * TAB_STOP + 1;
        break;
      default:
        column++;
        break;
    }
    out.push_back(byte);
  }
  // The count is one byte wide: it stops at 255.
  c.stream_column = static_cast<uint8_t>(std::min(column, 255));
  write_stream(out.data(), out.size());
}

// The fit rule: a text that does not fit in the rest of the row starts on
// a new one. W + 1 - column may be negative on the stream route.
bool needs_new_line(int column, size_t length) {
  return column > 1 && static_cast<long>(length) > the_console.width + 1 - column;
}

void write_text(const Text& text, bool then_line_end) {
  TextConsole& c = the_console;
  if (streams(c.route)) {
    if (needs_new_line(c.stream_column, text.size())) write_stream_line_end();
    write_stream_bytes(text);
    if (then_line_end) write_stream_line_end();
    return;
  }
  ready_screen();
  if (needs_new_line(c.cursor_column, text.size())) text_line_end();
  write_screen_bytes(text);
  if (then_line_end) text_line_end();
}

// The display's cursor, in range; no answer counts as the last row.
void take_display_cursor() {
  TextConsole& c = the_console;
  int row = c.height;
  int column = 1;
  if (!display().cursor_position(row, column)) {
    row = c.height;
    column = 1;
  }
  c.cursor_row = static_cast<uint8_t>(std::clamp(row, 1, static_cast<int>(c.height)));
  c.cursor_column = static_cast<uint8_t>(std::clamp(column, 1, static_cast<int>(c.width)));
}

}  // namespace

TextConsole& console() { return the_console; }

void open_console() {
  TextConsole& c = the_console;
  pending = {};
  c = TextConsole{};
  c.route = !host().stdout_is_console() ? Route::standard_output
            : display().places_cells()  ? Route::screen
                                        : Route::display_stream;
  c.stdin_is_console = host().stdin_is_console();
  // The cursor column counts to width + 1 in its byte: a wider display
  // keeps its last column as the shell left it.
  c.width = static_cast<uint8_t>(std::clamp(display().width(), 1, platform::LARGEST_GEOMETRY));
  c.height = static_cast<uint8_t>(std::clamp(display().height(), 2, platform::LARGEST_GEOMETRY));
  c.scroll_top = 1;
  c.scroll_bottom = static_cast<uint8_t>(c.height - 1);
  c.foreground = 7;
  c.background = 0;
  c.border = 0;
  c.attribute = 0x07;
  c.stream_column = 1;
  // What the shell left on the screen is not known; the grid starts blank.
  c.cells.assign(static_cast<size_t>(c.width) * c.height, platform::Cell{BLANK, 0x07});
  take_display_cursor();
  if (c.cursor_row == c.height) {
    c.cursor_row = static_cast<uint8_t>(c.height - 1);
    c.scroll_pending = true;
  }
}

void set_colour(std::optional<int> foreground, std::optional<int> background,
                std::optional<int> border) {
  const bool any = foreground || background || border;
  auto out_of = [](std::optional<int> value, int highest) {
    return value && (*value < 0 || *value > highest);
  };
  if (!any || out_of(foreground, 31) || out_of(background, 15) || out_of(border, 15)) {
    fatal_error(ILLEGAL_FUNCTION_CALL);
  }
  ready_screen();
  TextConsole& c = the_console;
  if (foreground) c.foreground = static_cast<uint8_t>(*foreground);
  if (background) c.background = static_cast<uint8_t>(*background);
  if (border) c.border = static_cast<uint8_t>(*border);
  // A terminal has no border to colour: the value is only kept.
  c.attribute = static_cast<uint8_t>((c.background % 8) * 16 + (c.foreground % 16) +
                                     (c.foreground >= 16 ? 128 : 0));
}

void clear_screen() {
  ready_screen();
  clear_cells();
}

void locate(std::optional<int> row, std::optional<int> column) {
  TextConsole& c = the_console;
  if ((row && (*row < 1 || *row > c.height)) || (column && (*column < 1 || *column > c.width))) {
    fatal_error(ILLEGAL_FUNCTION_CALL);
  }
  ready_screen();
  move_cursor(row.value_or(c.cursor_row), column.value_or(c.cursor_column));
}

void put_text(const Text& text) { write_text(text, false); }

void put_line(const Text& text) { write_text(text, true); }

void release_console() {
  TextConsole& c = the_console;
  flush_pending();
  display().release(c.cursor_row, shown_column(), c.attribute);
}

void resume_console() {
  TextConsole& c = the_console;
  take_display_cursor();
  c.screen_ready = true;
  c.scroll_pending = false;
  display().begin_drawing();
  if (c.cursor_row == c.height) line_end();
}

void close_console() {
  TextConsole& c = the_console;
  if (!c.screen_ready) return;
  flush_pending();
  display().close(c.cursor_row, shown_column());
}

void report_text(const Text& text) {
  TextConsole& c = the_console;
  if (streams(c.route)) {
    write_stream_bytes(text);
    return;
  }
  ready_screen();
  write_screen_bytes(text);
}

void report_line_end() {
  TextConsole& c = the_console;
  if (streams(c.route)) {
    write_stream_line_end();
    // The console's cursor follows the report down, without scrolling.
    c.cursor_column = 1;
    if (c.cursor_row < c.scroll_bottom) c.cursor_row++;
    return;
  }
  ready_screen();
  text_line_end();
}

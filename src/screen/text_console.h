// The text console: the program's only text output, a grid of code page 437
// cells with a cursor and a scroll area, shown on the display; or standard
// output when that is not a terminal. One record per process, owned here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

// Where put_text and put_line send their bytes: the screen's cells; standard
// output, when it is not a terminal; or the terminal as a stream, the bytes
// of the standard-output route, when it cannot place text in cells.
enum class Route : uint8_t { screen, standard_output, display_stream };

// Whether a route writes the texts as a stream rather than into the cells.
inline bool streams(Route route) { return route != Route::screen; }

struct TextConsole {
  uint8_t width;
  uint8_t height;
  uint8_t cursor_row;
  uint8_t cursor_column;  // up to width + 1: the row is full but not yet left
  uint8_t scroll_top;
  uint8_t scroll_bottom;
  uint8_t foreground;
  uint8_t background;
  uint8_t border;
  uint8_t attribute;
  Route route;
  uint8_t stream_column;  // may pass width + 1; counts up to 255 and stays
  bool scroll_pending;
  bool stdin_is_console;
  bool screen_ready;                  // the first screen operation has been made
  std::vector<platform::Cell> cells;  // the video memory, row by row
};

TextConsole& console();

// Once at process start; writes nothing.
void open_console();
// Each argument optional, at least one given; out of range raises error 5.
void set_colour(std::optional<int> foreground, std::optional<int> background = std::nullopt,
                std::optional<int> border = std::nullopt);
void clear_screen();
void locate(std::optional<int> row, std::optional<int> column);
// Writes text at the cursor; put_line then ends the line. The fit rule
// comes first: when the cursor is past column 1 and the text is longer than
// what is left of the row (width + 1 - column), a line end is made so that
// the text starts on a new row; an empty text never triggers it on the
// screen. On the standard output route the column is the stream's, which
// never wraps and may pass width + 1: then every text, an empty one
// included, starts on a new line.
void put_text(const Text& text);
void put_line(const Text& text);
void release_console();
void resume_console();
void close_console();

// For the error report and "*Break*": the bytes written at the cursor with
// no fit rule; and the report's line end (CR LF, the cursor following it).
void report_text(const Text& text);
void report_line_end();

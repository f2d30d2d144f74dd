/*
 * Plays a terminal in memory for the tests. Each operation first adds a line to log, so the order
 * of calls can be checked, and then changes the grid or the flags. begin_drawing hides the cursor
 * and marks the display in use; release and close show the cursor again at the place given.
 */
#include <cstdio>

#include "memory/memory_machine.h"

namespace memory {

// The cells start as dots, so a cell nobody has drawn can be told from a blank.
MemoryDisplay::MemoryDisplay(int width, int height)
    : width_(width), height_(height), grid(width * height, platform::Cell{'.', 0x07}) {}

platform::Cell& MemoryDisplay::at(int row, int column) {
  // Rows and columns count from 1 and must lie within the grid: at width 80, row 2 column 1 is
  // index 80.
  return grid[(row - 1) * width_ + (column - 1)];
}

std::string MemoryDisplay::row_text(int row) {
  std::string s;
  for (int c = 1; c <= width_; c++) s += static_cast<char>(at(row, c).character);
  return s;
}

bool MemoryDisplay::cursor_position(int& row, int& column) {
  log.push_back("cursor_position");
  // The request is logged even when unanswered, and row and column then keep the caller's values.
  if (!answers) return false;
  row = report_row;
  column = report_column;
  return true;
}

void MemoryDisplay::begin_drawing() {
  log.push_back("begin_drawing");
  begins++;
  drawing = true;
  released = false;
  cursor_visible = false;
}

void MemoryDisplay::show_cells(int row, int column, const platform::Cell* cells, int count) {
  char line[64];
  std::snprintf(line, sizeof line, "show_cells %d %d %d", row, column, count);
  log.push_back(line);
  for (int i = 0; i < count; i++) at(row, column + i) = cells[i];
}

void MemoryDisplay::scroll_up(int top, int bottom, uint8_t attribute) {
  char line[64];
  std::snprintf(line, sizeof line, "scroll_up %d %d %02X", top, bottom, attribute);
  log.push_back(line);
  scrolls++;
  // Runs downwards so that each row is copied before it is overwritten. With top equal to bottom
  // nothing moves and the row is just blanked.
  for (int r = top; r < bottom; r++)
    for (int c = 1; c <= width_; c++) at(r, c) = at(r + 1, c);
  for (int c = 1; c <= width_; c++) at(bottom, c) = {' ', attribute};
}

void MemoryDisplay::fill_rows(int top, int bottom, uint8_t attribute) {
  char line[64];
  std::snprintf(line, sizeof line, "fill_rows %d %d %02X", top, bottom, attribute);
  log.push_back(line);
  for (int r = top; r <= bottom; r++)
    for (int c = 1; c <= width_; c++) at(r, c) = {' ', attribute};
}

void MemoryDisplay::release(int row, int column, uint8_t attribute) {
  log.push_back("release");
  released = true;
  drawing = false;
  cursor_visible = true;
  cursor_row = row;
  cursor_column = column;
  release_attribute = attribute;
}

void MemoryDisplay::close(int row, int column) {
  log.push_back("close");
  closed = true;
  drawing = false;
  cursor_visible = true;
  cursor_row = row;
  cursor_column = column;
}

}  // namespace memory

/*
 * A Display that drops whatever is drawn, so callers need no special case without a terminal.
 */
#include "platform/null_display.h"

namespace platform {

namespace {

class NullDisplay final : public Display {
 public:
  int width() override { return LEAST_WIDTH; }
  int height() override { return LEAST_HEIGHT; }
  // The row and column passed in stay as they were.
  bool cursor_position(int&, int&) override { return false; }
  void begin_drawing() override {}
  void show_cells(int, int, const Cell*, int) override {}
  void scroll_up(int, int, uint8_t) override {}
  void fill_rows(int, int, uint8_t) override {}
  void release(int, int, uint8_t) override {}
  void suspend() override {}
  void resume() override {}
  void close(int, int) override {}
};

}  // namespace

// Each call makes a new one; posix_display() releases its own and keeps it.
std::unique_ptr<Display> null_display() { return std::make_unique<NullDisplay>(); }

}  // namespace platform

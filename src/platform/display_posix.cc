// The display on a POSIX terminal. Every change of the console's cells goes
// out as one write() of cursor-addressed ECMA-48 sequences; the scroll area
// is the terminal's scrolling region, so a scroll moves what the shell left
// on the screen too. Cell bytes are always sent as their glyphs: nothing a
// text holds can act on the terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix.h"
#include "platform/terminal_display_posix.h"

namespace platform {

namespace {

constexpr int LEAST_WIDTH = 80;
constexpr int LEAST_HEIGHT = 25;
constexpr int MOST_CELLS = 255;  // the console counts rows and columns in one byte

struct Rgb {
  uint8_t red, green, blue;
};

// The VGA text palette: 0xAA for the normal intensity, 0x55 added for the
// bright colours, and brown (6) with its green halved.
constexpr std::array<Rgb, 16> VGA_PALETTE = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// PC colours number their bits blue, green, red; ANSI colours red, green,
// blue.
constexpr std::array<uint8_t, 8> ANSI_OF_PC = {0, 4, 2, 6, 1, 5, 3, 7};

std::string early_input;

int64_t monotonic_ms() { return monotonic_now_ns() / 1'000'000; }

// ESC [ row ; column R, anywhere in bytes. On success the reply is cut out
// of bytes.
bool cut_cursor_report(std::string& bytes, int& row, int& column) {
  for (size_t start = bytes.find('\x1b'); start != std::string::npos;
       start = bytes.find('\x1b', start + 1)) {
    std::string_view rest(bytes);
    rest.remove_prefix(start);
    if (rest.size() < 6 || rest[1] != '[') continue;
    const char* p = rest.data() + 2;
    const char* end = rest.data() + rest.size();
    int r = 0, c = 0;
    auto [after_row, e1] = std::from_chars(p, end, r);
    if (e1 != std::errc() || after_row == end || *after_row != ';') continue;
    auto [after_column, e2] = std::from_chars(after_row + 1, end, c);
    if (e2 != std::errc() || after_column == end || *after_column != 'R') continue;
    if (after_row == p || after_column == after_row + 1) continue;
    bytes.erase(start, static_cast<size_t>(after_column + 1 - rest.data()));
    row = r;
    column = c;
    return true;
  }
  return false;
}

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(int fd, ColourMode colours, int report_limit_ms)
      : fd_(fd), colours_(colours), report_limit_ms_(report_limit_ms) {
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0) {
      width_ = std::clamp<int>(size.ws_col, LEAST_WIDTH, MOST_CELLS);
      height_ = std::clamp<int>(size.ws_row, LEAST_HEIGHT, MOST_CELLS);
    }
    mirror_.assign(static_cast<size_t>(width_ * height_), MirrorCell{});
  }

  int width() override { return width_; }
  int height() override { return height_; }

  bool cursor_position(int& row, int& column) override {
    termios saved{};
    if (!::isatty(fd_) || ::tcgetattr(fd_, &saved) != 0) return false;
    // A run in the background would be stopped by the terminal for
    // reading from it; it takes the cursor as unknown instead.
    pid_t foreground = ::tcgetpgrp(fd_);
    if (foreground >= 0 && foreground != ::getpgrp()) return false;

    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return false;

    write_all(fd_, "\x1b[6n");
    std::string reply;
    bool answered = false;
    const int64_t deadline_ms = monotonic_ms() + report_limit_ms_;
    for (;;) {
      int64_t left_ms = deadline_ms - monotonic_ms();
      if (left_ms <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left_ms));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || !(p.revents & POLLIN)) break;
      char buffer[256];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
      if (cut_cursor_report(reply, row, column)) {
        answered = true;
        break;
      }
    }
    while (::tcsetattr(fd_, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
    early_input += reply;
    return answered;
  }

  void begin_drawing() override {
    drawing_ = true;
    attribute_known_ = false;
    out_ += "\x1b[?25l";
    scrolling_region();
    out_ += "\x1b[?7l";
    send();
  }

  void show_cells(int row, int column, const Cell* cells, int count) override {
    if (!on_screen(row) || column < 1 || count <= 0) return;
    count = std::min(count, width_ + 1 - column);
    if (count <= 0) return;
    cursor_to(row, column);
    for (int i = 0; i < count; i++) {
      glyph(cells[i]);
      mirror(row, column + i) = {cells[i], true};
    }
    send();
  }

  void scroll_up(int top, int bottom, uint8_t attribute) override {
    if (!on_screen(top) || !on_screen(bottom) || top > bottom) return;
    // The region is set again each time: a terminal resized meanwhile has
    // reset its own.
    colour(attribute);
    region(top, bottom);
    cursor_to(bottom, 1);
    out_ += '\n';
    if (top != 1 || bottom != height_ - 1) scrolling_region();
    send();
    auto first = mirror_.begin() + (top - 1) * width_;
    auto last = mirror_.begin() + bottom * width_;
    std::copy(first + width_, last, first);
    std::fill(last - width_, last, MirrorCell{{' ', attribute}, true});
  }

  void fill_rows(int top, int bottom, uint8_t attribute) override {
    if (!on_screen(top) || !on_screen(bottom) || top > bottom) return;
    colour(attribute);
    if (bottom == height_) {
      cursor_to(top, 1);
      out_ += "\x1b[J";
    } else {
      for (int row = top; row <= bottom; row++) {
        cursor_to(row, 1);
        out_ += "\x1b[2K";
      }
    }
    send();
    std::fill(mirror_.begin() + (top - 1) * width_, mirror_.begin() + bottom * width_,
              MirrorCell{{' ', attribute}, true});
  }

  void release(int row, int column, uint8_t attribute) override {
    out_ += "\x1b[r\x1b[?7h";
    colour(attribute);
    cursor_to(row, column);
    out_ += "\x1b[?25h";
    send();
    // The command draws as it likes: what this display drew is no longer
    // known to be on the screen.
    for (MirrorCell& m : mirror_) m.known = false;
    attribute_known_ = false;
    drawing_ = false;
  }

  // A stop while the run is not drawing (before its first screen operation,
  // after the end) finds the terminal as the shell had it and leaves it so.
  void suspend() override {
    if (!drawing_) return;
    // Setting the region moves the cursor home: it is saved around that.
    out_ +=
        "\x1b"
        "7\x1b[r\x1b"
        "8\x1b[?7h\x1b[0m\x1b[?25h";
    attribute_known_ = false;
    send();
  }

  void resume() override {
    if (!drawing_) return;
    begin_drawing();
    for (int row = 1; row <= height_; row++) {
      int column = 1;
      while (column <= width_) {
        if (!mirror(row, column).known) {
          column++;
          continue;
        }
        cursor_to(row, column);
        while (column <= width_ && mirror(row, column).known) glyph(mirror(row, column++).cell);
      }
    }
    send();
  }

  void close(int row, int column) override {
    out_ += "\x1b[r\x1b[?7h\x1b[0m";
    cursor_to(row, column);
    out_ += "\x1b[?25h";
    attribute_known_ = false;
    drawing_ = false;
    send();
  }

 private:
  struct MirrorCell {
    Cell cell{' ', 0x07};
    bool known = false;  // drawn by this display and still on the screen
  };

  bool on_screen(int row) const { return row >= 1 && row <= height_; }
  MirrorCell& mirror(int row, int column) {
    return mirror_[static_cast<size_t>((row - 1) * width_ + (column - 1))];
  }

  void number(int value) {
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out_.append(digits, end);
  }

  void cursor_to(int row, int column) {
    out_ += "\x1b[";
    number(std::clamp(row, 1, height_));
    out_ += ';';
    number(std::clamp(column, 1, width_));
    out_ += 'H';
  }

  void region(int top, int bottom) {
    out_ += "\x1b[";
    number(top);
    out_ += ';';
    number(bottom);
    out_ += 'r';
  }

  void scrolling_region() { region(1, height_ - 1); }

  void colour(uint8_t attribute) {
    if (attribute_known_ && attribute == attribute_) return;
    attribute_known_ = true;
    attribute_ = attribute;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    out_ += "\x1b[0";
    if (attribute & 0x80) out_ += ";5";
    if (colours_ == ColourMode::truecolor) {
      for (auto [lead, index] :
           {std::pair{";38;2;", foreground}, std::pair{";48;2;", background}}) {
        const Rgb& rgb = VGA_PALETTE[static_cast<size_t>(index)];
        out_ += lead;
        number(rgb.red);
        out_ += ';';
        number(rgb.green);
        out_ += ';';
        number(rgb.blue);
      }
    } else {
      out_ += ';';
      number((foreground < 8 ? 30 : 90) + ANSI_OF_PC[foreground & 7]);
      out_ += ';';
      number(40 + ANSI_OF_PC[static_cast<size_t>(background)]);
    }
    out_ += 'm';
  }

  void glyph(const Cell& cell) {
    colour(cell.attribute);
    const Utf8Glyph& g = cp437_glyph(cell.character);
    out_.append(g.bytes, g.length);
  }

  void send() {
    write_all(fd_, out_);
    out_.clear();
  }

  int fd_;
  ColourMode colours_;
  int report_limit_ms_;
  int width_ = LEAST_WIDTH;
  int height_ = LEAST_HEIGHT;
  std::string out_;
  bool attribute_known_ = false;
  uint8_t attribute_ = 0;
  bool drawing_ = false;  // between begin_drawing and release or close
  std::vector<MirrorCell> mirror_;
};

class NullDisplay final : public Display {
 public:
  int width() override { return LEAST_WIDTH; }
  int height() override { return LEAST_HEIGHT; }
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

// The terminal standard output is, read and write: the cursor position
// report is read from it. A standard output opened for writing only is
// opened again by name.
int stdout_terminal_fd() {
  int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return STDOUT_FILENO;
  if (const char* name = ::ttyname(STDOUT_FILENO)) {
    int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return STDOUT_FILENO;
}

}  // namespace

ColourMode colour_mode_of(const char* colorterm) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourMode::truecolor;
  }
  return ColourMode::ansi16;
}

std::unique_ptr<Display> terminal_display(int fd, ColourMode colours, int report_limit_ms) {
  return std::make_unique<TerminalDisplay>(fd, colours, report_limit_ms);
}

std::unique_ptr<Display> null_display() { return std::make_unique<NullDisplay>(); }

std::string take_early_input() {
  std::string bytes;
  bytes.swap(early_input);
  return bytes;
}

Display* posix_display() {
  static Display* const display = [] {
    const ColourMode colours = colour_mode_of(std::getenv("COLORTERM"));
    if (::isatty(STDOUT_FILENO)) return terminal_display(stdout_terminal_fd(), colours).release();
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return terminal_display(fd, colours).release();
    return null_display().release();
  }();
  return display;
}

}  // namespace platform

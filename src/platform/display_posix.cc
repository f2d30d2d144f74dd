// The display on a POSIX terminal. Every change of the console's cells goes
// out as one write() of cursor-addressed ECMA-48 sequences; the scroll area
// is the terminal's scrolling region, so a scroll moves what the shell left
// on the screen too. Cell bytes are always sent as their glyphs: nothing a
// text holds can act on the terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The whole buffer, through EINTR and a descriptor someone made
// non-blocking. Other failures are dropped: the run goes on without a
// picture rather than stop.
void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

// The answers asked for and not yet come, and what the answers that came
// said of the terminal's modes. One terminal a process.
struct AwaitedReplies {
  int cursor_positions = 0;
  int modes = 0;
  int settings = 0;
};
AwaitedReplies awaited;
FoundModes found;

// A reply taken from the terminal's input: false when none of its kind was
// awaited (it is the user's own key sequence then).
bool take_reply(const TerminalReply& reply) {
  switch (reply.kind) {
    case ReplyKind::cursor_position:
      if (awaited.cursor_positions == 0) return false;
      // A terminal answers in order: once the last report has come, every
      // answer asked before it has come too, or never will.
      if (--awaited.cursor_positions == 0) awaited.modes = awaited.settings = 0;
      return true;
    case ReplyKind::mode: {
      if (awaited.modes == 0) return false;
      awaited.modes--;
      // 1 and 3 set, 2 and 4 reset; 0 a mode the terminal does not know.
      std::optional<bool> state;
      if (reply.second == 1 || reply.second == 3) state = true;
      if (reply.second == 2 || reply.second == 4) state = false;
      if (reply.first == AUTO_WRAP_MODE && state) found.auto_wrap = state;
      if (reply.first == CURSOR_VISIBLE_MODE && state) found.cursor_visible = state;
      return true;
    }
    case ReplyKind::setting:
      if (awaited.settings == 0) return false;
      awaited.settings--;
      if (reply.first > 0) found.scrolling_region = std::pair{reply.first, reply.second};
      return true;
  }
  return false;
}

// The Linux console knows neither mode question and would show their
// bytes as text.
bool answers_mode_questions(const char* term) {
  return term == nullptr || std::strncmp(term, "linux", 5) != 0;
}

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(int fd, ColourMode colours, int report_limit_ms)
      : fd_(fd), colours_(colours), report_limit_ms_(report_limit_ms) {
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0) {
      width_ = std::clamp<int>(size.ws_col, LEAST_WIDTH, MOST_CELLS);
      height_ = std::clamp<int>(size.ws_row, LEAST_HEIGHT, MOST_CELLS);
      if (size.ws_row > 0) terminal_rows_ = size.ws_row;
    }
    awaited = AwaitedReplies{};
    found = FoundModes{};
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

    // The modes are asked once, in the same round trip, ahead of the
    // report: its answer closes the round trip with no wait of its own.
    std::string questions;
    if (!modes_asked_ && asks_modes_) {
      questions += AUTO_WRAP_QUESTION;
      questions += CURSOR_VISIBLE_QUESTION;
      questions += SCROLLING_REGION_QUESTION;
      awaited.modes += 2;
      awaited.settings += 1;
    }
    modes_asked_ = true;
    questions += CURSOR_POSITION_QUESTION;
    awaited.cursor_positions += 1;
    write_all(fd_, questions);

    std::string input;  // what came and is not yet known to be keys
    bool answered = false;
    const int64_t deadline_ms = monotonic_ms() + report_limit_ms_;
    while (!answered) {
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
      input.append(buffer, static_cast<size_t>(n));
      answered = take_replies(input, row, column);
    }
    while (::tcsetattr(fd_, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
    // Keys typed meanwhile, and the start of an answer still coming, go to
    // the keyboard, which knows an awaited answer when the rest comes.
    early_input += input;
    return answered;
  }

  void begin_drawing() override {
    quiet_keys();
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

  // Keys typed on this terminal must not be echoed onto the screen while
  // the run draws. The keyboard sees to it when the terminal is standard
  // input's; otherwise (standard input a file, a pipe, another terminal)
  // the display does, with the settings it found put back afterwards. A run
  // in the background leaves the terminal alone.
  void quiet_keys() {
    if (keys_quieted_ || !::isatty(fd_) || keyboard_owns_terminal()) return;
    const pid_t foreground = ::tcgetpgrp(fd_);
    if (foreground < 0 || foreground != ::getpgrp()) return;
    if (::tcgetattr(fd_, &found_settings_) != 0) return;
    termios quiet = found_settings_;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    if (::tcsetattr(fd_, TCSANOW, &quiet) == 0) keys_quieted_ = true;
  }

  void echo_keys() {
    if (!keys_quieted_) return;
    keys_quieted_ = false;
    drop_late_replies();
    // Put back even from the background (a run sent there with bg), where
    // the terminal would stop us for it.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &before);
    while (::tcsetattr(fd_, TCSANOW, &found_settings_) != 0 && errno == EINTR) {
    }
    ::sigaction(SIGTTOU, &before, nullptr);
  }

  // The keyboard reads no terminal here, so a late answer would wait in
  // this one for whoever reads it next (the command, the shell): what has
  // come is read, the answers dropped and the keys put back as they came.
  void drop_late_replies() {
    if (!replies_awaited()) return;
    // From the background, reading would stop the run.
    const pid_t foreground = ::tcgetpgrp(fd_);
    if (foreground < 0 || foreground != ::getpgrp()) return;
    termios quiet = found_settings_;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) return;
    std::string input;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) input.append(buffer, static_cast<size_t>(n));
    }
    // The start of an answer that never finished stays, as keys.
    int row = 0, column = 0;
    take_replies(input, row, column);
#ifdef TIOCSTI
    for (char c : input) {
      if (::ioctl(fd_, TIOCSTI, &c) != 0) break;
    }
#endif
  }

  bool keyboard_owns_terminal() const {
    if (!::isatty(STDIN_FILENO)) return false;
    struct stat input {
    }, shown{};
    if (::fstat(STDIN_FILENO, &input) != 0 || ::fstat(fd_, &shown) != 0) return false;
    return input.st_rdev == shown.st_rdev;
  }

  // Cuts every whole reply out of input, up to a reply still coming;
  // true once the report awaited last has come, with its row and column.
  bool take_replies(std::string& input, int& row, int& column) {
    std::string keys;
    size_t at = 0;
    while (at < input.size()) {
      TerminalReply reply{};
      size_t length = 0;
      const ReplyMatch match = match_reply(std::string_view(input).substr(at), reply, length);
      if (match == ReplyMatch::partial) break;
      if (match == ReplyMatch::whole && take_reply(reply)) {
        at += length;
        if (reply.kind == ReplyKind::cursor_position && awaited.cursor_positions == 0) {
          row = reply.first;
          column = reply.second;
          input = keys + input.substr(at);
          return true;
        }
        continue;
      }
      keys += input[at++];
    }
    input = keys + input.substr(at);
    return false;
  }

  // The modes as found; the defaults where the terminal did not say.
  void found_scrolling_region() {
    if (found.scrolling_region) {
      auto [top, bottom] = *found.scrolling_region;
      // The region of a terminal of another size than now no longer fits.
      if (!(top == 1 && bottom >= terminal_rows_) && bottom <= terminal_rows_) {
        region(top, bottom);
        return;
      }
    }
    out_ += "\x1b[r";
  }
  void found_auto_wrap() { out_ += found.auto_wrap.value_or(true) ? "\x1b[?7h" : "\x1b[?7l"; }
  void found_cursor_visibility() {
    out_ += found.cursor_visible.value_or(true) ? "\x1b[?25h" : "\x1b[?25l";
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
    echo_keys();
  }

  // A stop while the run is not drawing (before its first screen operation,
  // after the end) finds the terminal as the shell had it and leaves it so.
  void suspend() override {
    if (!drawing_) return;
    // Setting the region moves the cursor home: it is saved around that.
    out_ +=
        "\x1b"
        "7";
    found_scrolling_region();
    out_ +=
        "\x1b"
        "8";
    found_auto_wrap();
    out_ += "\x1b[0m";
    found_cursor_visibility();
    attribute_known_ = false;
    send();
    echo_keys();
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
    found_scrolling_region();
    found_auto_wrap();
    out_ += "\x1b[0m";
    cursor_to(row, column);
    found_cursor_visibility();
    attribute_known_ = false;
    drawing_ = false;
    send();
    echo_keys();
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
  bool asks_modes_ = answers_mode_questions(std::getenv("TERM"));
  bool modes_asked_ = false;
  bool keys_quieted_ = false;
  termios found_settings_{};
  int terminal_rows_ = LEAST_HEIGHT;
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

const FoundModes& found_modes() { return found; }

bool replies_awaited() {
  return awaited.cursor_positions > 0 || awaited.modes > 0 || awaited.settings > 0;
}

bool take_late_reply(const TerminalReply& reply) { return take_reply(reply); }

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

// The display on a POSIX terminal. Every change of the console's cells goes
// out as one write() of cursor-addressed sequences, the strings of the
// terminal's terminfo entry; the scroll area is the terminal's scrolling
// region where it has one, so a scroll moves what the shell left on the
// screen too. Cell bytes are always sent as their glyphs: nothing a text
// holds can act on the terminal.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/null_display.h"
#include "platform/posix/posix.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal_display.h"

namespace platform {

namespace {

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

// The answers asked for and not yet come, and what the answers that came
// said of the terminal's modes. One terminal a process.
struct AwaitedReplies {
  int cursor_positions = 0;
  int modes = 0;
  int settings = 0;
};
AwaitedReplies awaited;
FoundModes found;
// An answer that came told of a mode: what a crash puts back is made again.
bool found_changed = false;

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
      if (reply.first == AUTO_WRAP_MODE && state) found.auto_wrap = *state;
      if (reply.first == CURSOR_VISIBLE_MODE && state) found.cursor_visible = *state;
      found_changed = true;
      return true;
    }
    case ReplyKind::setting:
      if (awaited.settings == 0) return false;
      awaited.settings--;
      if (reply.first > 0) {
        found.region_top = reply.first;
        found.region_bottom = reply.second;
      }
      found_changed = true;
      return true;
  }
  return false;
}

// The Linux console knows neither mode question and would show their
// bytes as text.
bool answers_mode_questions(const char* term) {
  return term == nullptr || std::strncmp(term, "linux", 5) != 0;
}

// The entry's string with its padding ("$<5>", "$<2*/>") left out: the
// terminals this draws on keep up without delays.
void append_unpadded(std::string& out, const char* capability) {
  for (const char* p = capability; *p != '\0'; p++) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = p + 2;
      while ((*q >= '0' && *q <= '9') || *q == '.' || *q == '*' || *q == '/') q++;
      if (*q == '>') {
        p = q;
        continue;
      }
    }
    out += *p;
  }
}

class TerminalDisplay;
// The display while it draws: a late answer reaches it there.
TerminalDisplay* drawing_display = nullptr;

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(int fd, const TerminalEntry& entry, ColourMode colours, int report_limit_ms)
      : fd_(fd), entry_(entry), report_limit_ms_(report_limit_ms) {
    // A size of 0 is no size at all: the console's own is taken for it.
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0) size = {};
    const int columns = size.ws_col > 0 ? size.ws_col : LEAST_WIDTH;
    const int rows = size.ws_row > 0 ? size.ws_row : LEAST_HEIGHT;
    width_ = std::clamp(columns, LEAST_WIDTH, MOST_CELLS);
    height_ = std::clamp(rows, LEAST_HEIGHT, MOST_CELLS);
    shown_columns_ = std::min(columns, width_);
    shown_rows_ = std::min(rows, height_);
    terminal_rows_ = rows;
    const bool has_colours =
        entry_.colours >= 8 && (!entry_.foreground.empty() || !entry_.foreground_pc.empty());
    truecolor_ = colours == ColourMode::truecolor && has_colours;
    awaited = AwaitedReplies{};
    found = FoundModes{};
    mirror_.assign(static_cast<size_t>(width_ * height_), MirrorCell{});
  }

  ~TerminalDisplay() override {
    if (drawing_display == this) drawing_display = nullptr;
  }

  int width() override { return width_; }
  int height() override { return height_; }
  bool places_cells() override { return !entry_.cursor_address.empty(); }

  bool cursor_position(int& row, int& column) override {
    // A terminal that cannot place the cursor has none to report, and the
    // question would show on it as text.
    if (!places_cells() || entry_.cursor_report.empty()) return false;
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
    if (!modes_asked_ && asks_modes_) {
      out_ += AUTO_WRAP_QUESTION;
      out_ += CURSOR_VISIBLE_QUESTION;
      out_ += SCROLLING_REGION_QUESTION;
      awaited.modes += 2;
      awaited.settings += 1;
    }
    modes_asked_ = true;
    put(entry_.cursor_report);
    awaited.cursor_positions += 1;
    send();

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

  // A late answer changed the modes found: a crash puts them back as they
  // are now known.
  void arm_again() {
    if (drawing_) arm_crash_bytes(fd_, put_back_in_place());
  }

  void begin_drawing() override {
    quiet_wanted_ = true;
    quiet_keys();
    if (!places_cells()) return;
    drawing_ = true;
    drawing_display = this;
    // Armed before the terminal is changed: a crash from here on puts
    // back what a stop would.
    arm_crash_bytes(fd_, put_back_in_place());
    pen_ = PEN_UNKNOWN;
    put(entry_.cursor_invisible);
    drawing_region();
    put(entry_.wrap_off);
    send();
  }

  void show_cells(int row, int column, const Cell* cells, int count) override {
    if (!on_screen(row) || column < 1 || count <= 0) return;
    count = std::min(count, width_ + 1 - column);
    if (count <= 0) return;
    for (int i = 0; i < count; i++) mirror(row, column + i) = {cells[i], true, true};
    if (!places_cells()) return;
    const int shown = shown_count(row, column, count);
    if (shown <= 0) return;
    cursor_to(row, column);
    for (int i = 0; i < shown; i++) glyph(cells[i]);
    send();
  }

  void scroll_up(int top, int bottom, uint8_t attribute) override {
    if (!on_screen(top) || !on_screen(bottom) || top > bottom) return;
    auto first = mirror_.begin() + (top - 1) * width_;
    auto last = mirror_.begin() + bottom * width_;
    std::copy(first + width_, last, first);
    std::fill(last - width_, last, MirrorCell{{' ', attribute}, true, true});
    if (!places_cells() || top > shown_rows_) return;
    // Of a scroll area taller than the terminal, the part it shows scrolls,
    // and the row that comes up from below is drawn.
    const int shown_bottom = std::min(bottom, shown_rows_);
    if (top < shown_bottom && !entry_.scroll_region.empty() && !entry_.scroll_forward.empty()) {
      // The region is set again each time: a terminal resized meanwhile has
      // reset its own.
      colour(attribute);
      region(top, shown_bottom);
      cursor_to(shown_bottom, 1);
      put(entry_.scroll_forward);
      if (top != 1 || shown_bottom != drawing_region_bottom()) drawing_region();
      // The new row is blank in the background only where erasing colours.
      if (bottom > shown_bottom || !entry_.erase_in_colour) redraw_row(shown_bottom);
    } else {
      // No scrolling region: the rows are drawn again as they now stand.
      for (int row = top; row <= shown_bottom; row++) redraw_row(row);
    }
    send();
  }

  void fill_rows(int top, int bottom, uint8_t attribute) override {
    if (!on_screen(top) || !on_screen(bottom) || top > bottom) return;
    std::fill(mirror_.begin() + (top - 1) * width_, mirror_.begin() + bottom * width_,
              MirrorCell{{' ', attribute}, true, true});
    if (!places_cells() || top > shown_rows_) return;
    const int shown_bottom = std::min(bottom, shown_rows_);
    colour(attribute);
    if (!entry_.erase_in_colour || entry_.clear_line.empty()) {
      // Erased first all the same, so that the terminal lets go of what it
      // knew of the row (that the shell's text ran on from it to the next),
      // then painted in the colours.
      for (int row = top; row <= shown_bottom; row++) {
        if (!entry_.clear_line.empty()) {
          cursor_to(row, 1);
          put(entry_.clear_line);
        }
        redraw_row(row);
      }
    } else if (shown_bottom == shown_rows_ && shown_rows_ == terminal_rows_ &&
               !entry_.clear_below.empty()) {
      cursor_to(top, 1);
      put(entry_.clear_below);
    } else {
      for (int row = top; row <= shown_bottom; row++) {
        cursor_to(row, 1);
        put(entry_.clear_line);
      }
    }
    send();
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
    arm_crash_display_settings(fd_, &found_settings_);
    if (::tcsetattr(fd_, TCSANOW, &quiet) == 0) {
      keys_quieted_ = true;
    } else {
      arm_crash_display_settings(fd_, nullptr);
    }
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
    arm_crash_display_settings(fd_, nullptr);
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

  void release(int row, int column, uint8_t attribute) override {
    quiet_wanted_ = false;
    if (!places_cells()) {
      echo_keys();
      return;
    }
    whole_region();
    put(entry_.wrap_on);
    colour(attribute);
    cursor_to(row, column);
    put(entry_.cursor_normal);
    send();
    // The command starts in the console's colours; should the program die
    // while it runs, the terminal gets its own colours back.
    std::string colours_off;
    append_unpadded(colours_off, entry_.attributes_off.c_str());
    arm_crash_bytes(fd_, colours_off);
    // The command draws as it likes: what this display drew is no longer
    // known to be on the screen.
    for (MirrorCell& m : mirror_) m.known = false;
    pen_ = PEN_UNKNOWN;
    drawing_ = false;
    drawing_display = nullptr;
    echo_keys();
  }

  // A stop while the run is not drawing (before its first screen operation,
  // after the end) finds the terminal as the shell had it and leaves it so.
  void suspend() override {
    if (!drawing_) {
      echo_keys();
      return;
    }
    out_ += put_back_in_place();
    send();
    arm_crash_bytes(fd_, {});
    echo_keys();
  }

  void resume() override {
    if (quiet_wanted_) quiet_keys();
    if (!drawing_) return;
    begin_drawing();
    for (int row = 1; row <= shown_rows_; row++) {
      int column = 1;
      const int last = shown_count(row, 1, shown_columns_);
      while (column <= last) {
        if (!mirror(row, column).known) {
          column++;
          continue;
        }
        cursor_to(row, column);
        while (column <= last && mirror(row, column).known) glyph(mirror(row, column++).cell);
      }
    }
    send();
  }

  void close(int row, int column) override {
    quiet_wanted_ = false;
    if (!places_cells()) {
      echo_keys();
      return;
    }
    found_region();
    cursor_to(row, column);
    found_modes();
    drawing_ = false;
    drawing_display = nullptr;
    send();
    arm_crash_bytes(fd_, {});
    echo_keys();
  }

  // The texts of a terminal that cannot place them: each byte its glyph,
  // the line ends and the bell as they come, and nothing else that a
  // terminal would act on.
  void show_stream(const uint8_t* bytes, size_t count) override {
    for (size_t i = 0; i < count; i++) {
      const uint8_t byte = bytes[i];
      switch (byte) {
        case 7:
          out_ += '\a';
          break;
        case 10:
        case 13:
          out_ += static_cast<char>(byte);
          stream_column_ = 1;
          break;
        case 11:
        case 12:
          // The stream starts a new row after these.
          out_ += "\r\n";
          stream_column_ = 1;
          break;
        case 9:
          // Tab stops every 8 columns, as the stream counts them, whatever
          // the terminal's own.
          do {
            out_ += ' ';
            stream_column_++;
          } while ((stream_column_ - 1) % 8 != 0);
          break;
        default: {
          const Utf8Glyph& g = cp437_glyph(byte);
          out_.append(g.bytes, g.length);
          stream_column_++;
          break;
        }
      }
    }
    send();
  }

 private:
  struct MirrorCell {
    Cell cell{' ', 0x07};
    bool drawn = false;  // the cell as this display drew it last
    bool known = false;  // ...and still on the screen: no command has drawn since
  };

  static constexpr int PEN_UNKNOWN = -1;  // whatever the terminal had
  static constexpr int PEN_PLAIN = -2;    // the terminal's own colours

  bool on_screen(int row) const { return row >= 1 && row <= height_; }
  MirrorCell& mirror(int row, int column) {
    return mirror_[static_cast<size_t>((row - 1) * width_ + (column - 1))];
  }

  // How many of count cells from row, column the terminal shows: none past
  // its right edge or bottom row. A terminal that wraps at its last column
  // at once, with no way to stop it, would scroll from the bottom of the
  // region or of the screen: that cell is left out.
  int shown_count(int row, int column, int count) const {
    if (row > shown_rows_ || column > shown_columns_) return 0;
    int shown = std::min(count, shown_columns_ + 1 - column);
    const bool wraps_at_once =
        entry_.auto_margins && !entry_.wrap_glitch && entry_.wrap_off.empty();
    if (wraps_at_once && column + shown - 1 == shown_columns_ &&
        (row == drawing_region_bottom() || row == terminal_rows_)) {
      shown--;
    }
    return shown;
  }

  void put(const std::string& capability) { append_unpadded(out_, capability.c_str()); }

  void put(const std::string& capability, int first, int second) {
    if (capability.empty()) return;
    append_unpadded(out_, terminfo_parameters(capability, first, second).c_str());
  }

  void put(const std::string& capability, int value) {
    if (capability.empty()) return;
    append_unpadded(out_, terminfo_parameters(capability, value, 0).c_str());
  }

  void number(int value) {
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out_.append(digits, end);
  }

  // The terminal's cursor is kept inside the part it shows.
  void cursor_to(int row, int column) {
    put(entry_.cursor_address, std::clamp(row, 1, shown_rows_) - 1,
        std::clamp(column, 1, shown_columns_) - 1);
  }

  // A region of one row is no region at all to a terminal.
  void region(int top, int bottom) {
    if (top < bottom) put(entry_.scroll_region, top - 1, bottom - 1);
  }

  // The scroll area, rows 1 to height - 1, as far as the terminal shows it.
  int drawing_region_bottom() const {
    return entry_.scroll_region.empty() ? terminal_rows_ : std::min(height_ - 1, shown_rows_);
  }
  void drawing_region() {
    if (!entry_.scroll_region.empty()) region(1, drawing_region_bottom());
  }
  // The whole screen as the terminal stands now: it may have been resized
  // since the display was opened.
  void whole_region() {
    if (entry_.scroll_region.empty()) return;
    winsize size{};
    const bool known = ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0;
    region(1, known ? size.ws_row : terminal_rows_);
  }
  void found_region() {
    // A region that was the whole screen is the whole screen as it stands
    // now, resized or not.
    const bool whole = found.region_top == 1 && found.region_bottom >= terminal_rows_;
    if (!whole && found.region_top > 0 && found.region_bottom > found.region_top) {
      region(found.region_top, std::min(found.region_bottom, terminal_rows_));
    } else {
      whole_region();
    }
  }
  // Auto-wrap, the drawing colours and the cursor as the run found them.
  // The terminal as it was found, the cursor left where it stands (setting
  // the region moves it home, so it is saved around that): written at a
  // stop, and made ready for the crash handler, which can only write bytes
  // made beforehand. The pen is unknown afterwards.
  std::string put_back_in_place() {
    std::string kept;
    kept.swap(out_);
    put(entry_.save_cursor);
    found_region();
    put(entry_.restore_cursor);
    found_modes();
    kept.swap(out_);
    return kept;
  }

  void found_modes() {
    put(found.auto_wrap ? entry_.wrap_on : entry_.wrap_off);
    put(entry_.attributes_off);
    pen_ = PEN_UNKNOWN;
    put(found.cursor_visible ? entry_.cursor_normal : entry_.cursor_invisible);
  }

  void colour(uint8_t attribute) {
    if (pen_ == attribute) return;
    pen_ = attribute;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    const bool bright = foreground >= 8;
    // Blink and bold are used only where the entry can turn them off again.
    const bool resets = !entry_.attributes_off.empty();
    put(entry_.attributes_off);
    if ((attribute & 0x80) && resets) put(entry_.blink);
    if (truecolor_) {
      out_ += "\x1b[";
      for (auto [lead, index] : {std::pair{"38;2;", foreground}, std::pair{";48;2;", background}}) {
        const Rgb& rgb = VGA_PALETTE[static_cast<size_t>(index)];
        out_ += lead;
        number(rgb.red);
        out_ += ';';
        number(rgb.green);
        out_ += ';';
        number(rgb.blue);
      }
      out_ += 'm';
      return;
    }
    // With fewer than 16 colours the bright ones are the normal ones in
    // bold, as the PC's monochrome adapters showed intensity.
    const bool sixteen = entry_.colours >= 16;
    if (bright && !sixteen && resets) put(entry_.bold);
    if (entry_.colours < 8) return;
    const int shown_foreground = sixteen ? foreground : foreground & 7;
    if (!entry_.foreground.empty()) {
      put(entry_.foreground, (shown_foreground & 8) + ANSI_OF_PC[shown_foreground & 7]);
      put(entry_.background, ANSI_OF_PC[static_cast<size_t>(background)]);
    } else {
      put(entry_.foreground_pc, shown_foreground);
      put(entry_.background_pc, background);
    }
  }

  // A blank in the terminal's own colours: a cell never drawn.
  void plain_blank() {
    if (pen_ != PEN_PLAIN) {
      put(entry_.attributes_off);
      pen_ = PEN_PLAIN;
    }
    out_ += ' ';
  }

  // One row drawn again as the console has it: cells drawn before a
  // command are the console's still.
  void redraw_row(int row) {
    const int shown = shown_count(row, 1, shown_columns_);
    if (shown <= 0) return;
    cursor_to(row, 1);
    for (int column = 1; column <= shown; column++) {
      MirrorCell& m = mirror(row, column);
      m.known = m.drawn;
      if (m.drawn) {
        glyph(m.cell);
      } else {
        plain_blank();
      }
    }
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
  TerminalEntry entry_;
  bool truecolor_ = false;
  int report_limit_ms_;
  bool asks_modes_ = answers_mode_questions(std::getenv("TERM"));
  bool modes_asked_ = false;
  bool quiet_wanted_ = false;  // keys are not to be echoed: the run draws
  bool keys_quieted_ = false;
  termios found_settings_{};
  int width_ = LEAST_WIDTH;  // the console's geometry
  int height_ = LEAST_HEIGHT;
  int shown_columns_ = LEAST_WIDTH;  // the part of it the terminal shows
  int shown_rows_ = LEAST_HEIGHT;
  int terminal_rows_ = LEAST_HEIGHT;
  std::string out_;
  int pen_ = PEN_UNKNOWN;  // the attribute the terminal draws in
  bool drawing_ = false;   // between begin_drawing and release or close
  int stream_column_ = 1;
  std::vector<MirrorCell> mirror_;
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

std::unique_ptr<Display> terminal_display(int fd, const TerminalEntry& entry, ColourMode colours,
                                          int report_limit_ms) {
  return std::make_unique<TerminalDisplay>(fd, entry, colours, report_limit_ms);
}

const FoundModes& modes_found() { return found; }

bool replies_awaited() {
  return awaited.cursor_positions > 0 || awaited.modes > 0 || awaited.settings > 0;
}

bool take_late_reply(const TerminalReply& reply) {
  found_changed = false;
  const bool taken = take_reply(reply);
  if (found_changed && drawing_display != nullptr) drawing_display->arm_again();
  return taken;
}

std::string take_early_input() {
  std::string bytes;
  bytes.swap(early_input);
  return bytes;
}

Display* posix_display() {
  static Display* const display = [] {
    // The terminfo entry is read only for a terminal there is: a run on a
    // pipe with no terminal gives its verdict without it.
    const ColourMode colours = colour_mode_of(std::getenv("COLORTERM"));
    if (::isatty(STDOUT_FILENO)) {
      const TerminalEntry entry = terminal_entry(std::getenv("TERM"));
      return terminal_display(stdout_terminal_fd(), entry, colours).release();
    }
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      const TerminalEntry entry = terminal_entry(std::getenv("TERM"));
      return terminal_display(fd, entry, colours).release();
    }
    return null_display().release();
  }();
  return display;
}

}  // namespace platform

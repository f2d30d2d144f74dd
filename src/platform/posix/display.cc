// The display on a POSIX terminal. Every change of the console's cells goes
// out as one write() of cursor-addressed sequences, the strings of the
// terminal's terminfo entry; the scroll area is the terminal's scrolling
// region where it has one, so a scroll moves what the shell left on the
// screen too. Cell bytes are always sent as their glyphs, in the terminal's
// character set: nothing a text holds can act on the terminal.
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
#include <type_traits>
#include <vector>

#include "platform/no_colour.h"
#include "platform/null_display.h"
#include "platform/posix/posix.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"
#include "platform/posix/terminal_display.h"

namespace platform {

namespace {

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

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(Terminal& terminal, std::unique_ptr<Terminal> own_terminal,
                  const TerminalEntry& entry, ColourMode colours, const GlyphTable& glyphs)
      : terminal_(terminal),
        own_terminal_(std::move(own_terminal)),
        fd_(terminal.fd()),
        entry_(entry),
        glyphs_(glyphs) {
    // A size of 0 is no size at all: the console's own is taken for it.
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0) size = {};
    const int columns = size.ws_col > 0 ? size.ws_col : LEAST_WIDTH;
    const int rows = size.ws_row > 0 ? size.ws_row : LEAST_HEIGHT;
    width_ = std::clamp(columns, LEAST_WIDTH, LARGEST_GEOMETRY);
    height_ = std::clamp(rows, LEAST_HEIGHT, LARGEST_GEOMETRY);
    shown_columns_ = std::min(columns, width_);
    shown_rows_ = std::min(rows, height_);
    terminal_rows_ = rows;
    const bool has_colours =
        entry_.colours >= 8 && (!entry_.foreground.empty() || !entry_.foreground_pc.empty());
    truecolor_ = colours == ColourMode::truecolor && has_colours;
    // A late answer that tells of a mode changes what a crash puts back.
    terminal_.on_modes_changed([this] {
      if (drawing_) terminal_.arm_crash_bytes(put_back_in_place());
    });
    mirror_.assign(static_cast<size_t>(width_ * height_), MirrorCell{});
  }

  ~TerminalDisplay() override { terminal_.on_modes_changed(nullptr); }

  int width() override { return width_; }
  int height() override { return height_; }
  bool places_cells() override { return !entry_.cursor_address.empty(); }

  bool cursor_position(int& row, int& column) override {
    // A terminal that cannot place the cursor has none to report, and the
    // question would show on it as text.
    if (!places_cells() || !terminal_.can_ask()) return false;
    // An entry that can place the cursor but names no report string is
    // asked the standard report all the same (rxvt and the consoles of
    // that kind answer it), within the same limit. The mode questions are
    // kept for terminals whose entry names the report.
    const bool own_report = !entry_.cursor_report.empty();
    // The modes are asked once, in the same round trip, ahead of the
    // report: its answer closes the round trip with no wait of its own.
    Questions questions;
    const bool with_modes = !modes_asked_ && asks_modes_ && own_report;
    if (with_modes) {
      questions.bytes += AUTO_WRAP_QUESTION;
      questions.bytes += CURSOR_VISIBLE_QUESTION;
      questions.bytes += SCROLLING_REGION_QUESTION;
      questions.modes = 2;
      questions.settings = 1;
    }
    modes_asked_ = true;
    if (own_report) {
      append_unpadded(questions.bytes, entry_.cursor_report.c_str());
    } else {
      questions.bytes += CURSOR_POSITION_QUESTION;
    }
    // The device attributes last: their answer tells the report from a key
    // that looks like it, on a terminal that answers no mode question.
    if (with_modes) {
      questions.bytes += ATTRIBUTES_QUESTION;
      questions.attributes = 1;
    }
    return terminal_.ask_cursor_position(questions, row, column);
  }

  void begin_drawing() override {
    quiet_wanted_ = true;
    terminal_.quiet_echo();
    if (!places_cells()) return;
    drawing_ = true;
    // Armed before the terminal is changed: a crash from here on puts
    // back what a stop would.
    terminal_.arm_crash_bytes(put_back_in_place());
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
    MirrorCell* kept = &mirror(row, column);
    for (int i = 0; i < count; i++) kept[i] = {cells[i], true, true};
    if (!places_cells()) return;
    const int shown = shown_count(row, column, count);
    if (shown <= 0) return;
    cursor_to(row, column);
    glyphs(cells, shown);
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
    if (top < shown_bottom && terminal_scrolls(top, shown_bottom, attribute)) {
      // The new row is blank in the background only where erasing colours.
      if (bottom > shown_bottom || !entry_.erase_in_colour) redraw_row(shown_bottom);
    } else {
      // No way to scroll: the rows are drawn again as they now stand.
      for (int row = top; row <= shown_bottom; row++) redraw_row(row);
    }
    send();
  }

  // Rows top to bottom moved up one row by the terminal itself, so that
  // what a command left on them moves along: in a scrolling region; else a
  // line deleted at the top and one inserted at the bottom (none needed
  // where the rows reach the terminal's last); else, for rows that run from
  // the first to the last, a line end on the last. False where the entry
  // offers none of these.
  bool terminal_scrolls(int top, int bottom, uint8_t attribute) {
    const bool to_last_row = bottom == terminal_rows_;
    if (!entry_.scroll_region.empty() && !entry_.scroll_forward.empty()) {
      // The region is set again each time: a terminal resized meanwhile has
      // reset its own.
      colour(attribute);
      region(top, bottom);
      cursor_to(bottom, 1);
      put(entry_.scroll_forward);
      if (top != 1 || bottom != drawing_region_bottom()) drawing_region();
    } else if (!entry_.delete_line.empty() && (to_last_row || !entry_.insert_line.empty())) {
      colour(attribute);
      cursor_to(top, 1);
      put(entry_.delete_line);
      if (!to_last_row) {
        cursor_to(bottom, 1);
        put(entry_.insert_line);
      }
    } else if (top == 1 && to_last_row) {
      colour(attribute);
      cursor_to(bottom, 1);
      if (entry_.scroll_forward.empty()) {
        out_ += '\n';
      } else {
        put(entry_.scroll_forward);
      }
    } else {
      return false;
    }
    return true;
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

  void release(int row, int column, uint8_t attribute) override {
    quiet_wanted_ = false;
    if (!places_cells()) {
      terminal_.restore_echo();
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
    terminal_.arm_crash_bytes(colours_off);
    // The command draws as it likes: what this display drew is no longer
    // known to be on the screen.
    for (MirrorCell& m : mirror_) m.known = false;
    pen_ = PEN_UNKNOWN;
    drawing_ = false;
    terminal_.restore_echo();
  }

  // A stop while the run is not drawing (before its first screen operation,
  // after the end) finds the terminal as the shell had it and leaves it so.
  void suspend() override {
    if (!drawing_) {
      terminal_.restore_echo();
      return;
    }
    out_ += put_back_in_place();
    send();
    terminal_.arm_crash_bytes({});
    terminal_.restore_echo();
  }

  void resume() override {
    if (quiet_wanted_) terminal_.quiet_echo();
    if (!drawing_) return;
    begin_drawing();
    for (int row = 1; row <= shown_rows_; row++) {
      const MirrorCell* kept = &mirror(row, 1);
      const int last = shown_count(row, 1, shown_columns_);
      int column = 1;
      while (column <= last) {
        if (!kept[column - 1].known) {
          column++;
          continue;
        }
        const int first = column;
        while (column <= last && kept[column - 1].known) column++;
        cursor_to(row, first);
        glyphs(kept + (first - 1), column - first);
      }
    }
    send();
  }

  void close(int row, int column) override {
    quiet_wanted_ = false;
    if (!places_cells()) {
      terminal_.restore_echo();
      return;
    }
    found_region();
    if (row > shown_rows_ && !last_shown_row_blank()) {
      // The cursor stands below what a shorter terminal shows, whose last
      // row holds text: a line end there scrolls it, so that what comes
      // next starts on a line of its own under that text.
      put(entry_.attributes_off);
      pen_ = PEN_UNKNOWN;
      cursor_to(shown_rows_, 1);
      out_ += '\n';
    } else {
      cursor_to(row, column);
    }
    found_modes();
    drawing_ = false;
    send();
    terminal_.arm_crash_bytes({});
    terminal_.restore_echo();
  }

  // Whether the terminal's last row is known to show nothing: every cell
  // drawn as a blank, none left to the shell or a command.
  bool last_shown_row_blank() {
    for (int column = 1; column <= shown_columns_; column++) {
      const MirrorCell& m = mirror(shown_rows_, column);
      const uint8_t c = m.cell.character;
      if (!m.known || (c != ' ' && c != 0 && c != 0xFF)) return false;
    }
    return true;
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
          } while ((stream_column_ - 1) % TAB_STOP != 0);
          break;
        default: {
          const TerminalGlyph& g = glyphs_[byte];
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
    const FoundModes& found = terminal_.modes_found();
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
    const FoundModes& found = terminal_.modes_found();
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
    MirrorCell* kept = &mirror(row, 1);
    int column = 0;
    while (column < shown) {
      // The cells drawn before as they are, the others as blanks.
      const int first = column;
      while (column < shown && kept[column].drawn) kept[column++].known = true;
      glyphs(kept + first, column - first);
      while (column < shown && !kept[column].drawn) {
        kept[column++].known = false;
        plain_blank();
      }
    }
  }

  // count cells one after another from the cursor (the console's cells or
  // the mirror's), each as its glyph in its colours. The pen, the glyph
  // table and the bytes to send are held in locals across the cells.
  template <typename Of>
  void glyphs(const Of* cells, int count) {
    const TerminalGlyph* table = glyphs_.data();
    std::string& out = out_;
    int pen = pen_;
    for (int i = 0; i < count; i++) {
      const Cell* cell;
      if constexpr (std::is_same_v<Of, MirrorCell>) {
        cell = &cells[i].cell;
      } else {
        cell = &cells[i];
      }
      if (pen != cell->attribute) {
        colour(cell->attribute);
        pen = cell->attribute;
      }
      const TerminalGlyph& g = table[cell->character];
      out.append(g.bytes, g.length);
    }
  }

  void send() {
    terminal_.keep_output_going();
    write_all(fd_, out_);
    out_.clear();
  }

  Terminal& terminal_;
  std::unique_ptr<Terminal> own_terminal_;  // a display made on a descriptor alone
  int fd_;
  TerminalEntry entry_;
  const GlyphTable& glyphs_;
  bool truecolor_ = false;
  bool asks_modes_ = answers_mode_questions(std::getenv("TERM"));
  bool modes_asked_ = false;
  bool quiet_wanted_ = false;  // keys are not to be echoed: the run draws
  int width_ = LEAST_WIDTH;    // the console's geometry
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

// The terminal standard output is, else /dev/tty, else none.
int posix_terminal_fd() {
  if (::isatty(STDOUT_FILENO)) return stdout_terminal_fd();
  return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

ColourMode colour_mode_of(const char* colorterm) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourMode::truecolor;
  }
  return ColourMode::ansi16;
}

std::unique_ptr<Display> terminal_display(Terminal& terminal, const TerminalEntry& entry,
                                          ColourMode colours, const GlyphTable& glyphs) {
  return std::make_unique<TerminalDisplay>(terminal, nullptr, entry, colours, glyphs);
}

std::unique_ptr<Display> terminal_display(int fd, const TerminalEntry& entry, ColourMode colours,
                                          int report_limit_ms, const GlyphTable& glyphs) {
  auto terminal = std::make_unique<Terminal>(fd, report_limit_ms);
  Terminal& shared = *terminal;
  return std::make_unique<TerminalDisplay>(shared, std::move(terminal), entry, colours, glyphs);
}

Terminal* posix_terminal() {
  static Terminal terminal(posix_terminal_fd());
  return &terminal;
}

Display* posix_display(Terminal* terminal) {
  static Display* const display = [terminal] {
    if (terminal->fd() < 0) return null_display().release();
    const ColourMode colours = colour_mode_of(std::getenv("COLORTERM"));
    TerminalEntry entry = terminal_entry(std::getenv("TERM"));
    // The terminal taken as one without colours: its own rendition, bold for
    // the bright ones.
    if (colours_refused(std::getenv("NO_COLOR"))) entry.colours = 0;
    static const GlyphTable glyphs = glyphs_of_locale();
    return terminal_display(*terminal, entry, colours, glyphs).release();
  }();
  return display;
}

}  // namespace platform

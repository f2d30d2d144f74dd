// Random operations on the text console, on both routes, with two displays
// side by side: the in-memory one, whose grid must equal the console's
// after every operation, and the terminal one, whose bytes must hold
// nothing but its own sequences and glyphs and, fed to a terminal emulator,
// must show the console's cells. The run's own error report and end
// sequence are linked: an error ends the run and the next operation opens
// the console again.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch/break_keys.h"
#include "launch/run_end.h"
#include "memory/memory_machine.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/posix/terminal_display.h"
#include "screen/text_console.h"

namespace {

using platform::Cell;
using platform::ColourMode;

// What an input is made into. An input is at most RUNS_MOST runs (the
// second opens the console again after the first's end) of at most
// OPERATIONS_MOST operations each: a run costs most in its opening, its
// full redraw and its end, and an operation in what it scrolls and draws
// again, so that long inputs would be slow to run and add little that the
// next input cannot reach. The bytes beyond are not read.
constexpr int RUNS_MOST = 2;
constexpr int OPERATIONS_MOST = 8;
// A terminal of any width or any height, up to past the largest the console
// takes, one run in ANY_SIZE_ONE_IN; of those, one in BOTH_ANY_ONE_IN of any
// width and height. Else at most COLUMNS_MOST by ROWS_MOST.
constexpr int ANY_SIZE_ONE_IN = 16;
constexpr int BOTH_ANY_ONE_IN = 8;
constexpr int COLUMNS_MOST = 82;
constexpr int ROWS_MOST = 27;
// The longest text an operation writes: longer than the widest row.
constexpr int TEXT_MOST = 300;
// The most cells an input has the display draw, counted as the console asks
// for them (cells shown, rows scrolled or filled, the whole screen drawn
// again after a stop), a scroll counted as all the rows it moves: that is
// what a terminal that cannot scroll draws for it. An input costs about in
// proportion to its cells (the display's sequences, the emulator and its
// check), and a few inputs of many scrolls or clears of a large screen
// would otherwise take most of the fuzzer's time. Once an input has drawn
// that many it takes no further operation (its run ends through the end
// sequence, every check made), and a text is cut where its line ends and
// wraps, each counted as a whole screen, would draw past it.
constexpr long DRAWN_MOST = 64L * 1024;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "console_fuzz: %s\n", what);
  std::abort();
}

// CONSOLE_FUZZ_TRACE set: each operation named on the standard error, to
// follow a finding.
bool tracing() {
  static const bool on = std::getenv("CONSOLE_FUZZ_TRACE") != nullptr;
  return on;
}

// The terminal display takes its geometry from the window size of its
// descriptor when it is made: it is made on a pseudo-terminal of the chosen
// size, then the same descriptor number is pointed at an in-memory file, so
// that every byte it writes is kept, however many, and no write ever blocks.
struct TerminalFiles {
  int master, slave;
  int kept;     // the in-memory file
  int drawn;    // the display's descriptor
  off_t taken;  // the bytes of the in-memory file taken so far
};

TerminalFiles& terminal_files() {
  static TerminalFiles files = [] {
    TerminalFiles f{};
    require(openpty(&f.master, &f.slave, nullptr, nullptr, nullptr) == 0, "openpty");
    f.kept = memfd_create("horalux-terminal", MFD_CLOEXEC);
    require(f.kept >= 0, "memfd_create");
    f.drawn = dup(f.kept);
    require(f.drawn >= 0, "dup");
    return f;
  }();
  return files;
}

// The entry of the terminal libvterm stands for, with 16 colours, and the
// same lacking its scrolling region (scrolls by deleting and inserting
// lines), lacking those too (scrolls drawn again) or erasing in colour
// (blank rows painted): the same sequences, other ways to the cells.
const platform::TerminalEntry& entry_for(int variant) {
  static const std::array<platform::TerminalEntry, 4> entries = [] {
    const platform::TerminalEntry xterm = platform::terminal_entry("xterm-256color");
    require(!xterm.cursor_address.empty(), "no terminfo entry for xterm-256color");
    std::array<platform::TerminalEntry, 4> e{xterm, xterm, xterm, xterm};
    e[1].scroll_region.clear();
    e[2].erase_in_colour = false;
    e[3].scroll_region.clear();
    e[3].delete_line.clear();
    e[3].insert_line.clear();
    return e;
  }();
  return entries[static_cast<size_t>(variant)];
}

std::unique_ptr<platform::Display> open_terminal(int rows, int columns, ColourMode colours,
                                                 int variant) {
  TerminalFiles& f = terminal_files();
  static winsize set{};
  if (set.ws_row != rows || set.ws_col != columns) {
    set.ws_row = static_cast<unsigned short>(rows);
    set.ws_col = static_cast<unsigned short>(columns);
    require(ioctl(f.master, TIOCSWINSZ, &set) == 0, "TIOCSWINSZ");
  }
  require(dup2(f.slave, f.drawn) == f.drawn, "dup2 pty");
  std::unique_ptr<platform::Display> display =
      platform::terminal_display(f.drawn, entry_for(variant), colours);
  require(dup2(f.kept, f.drawn) == f.drawn, "dup2 memfd");
  // The file is written from its start again; what lies beyond the offset
  // is never read.
  require(lseek(f.kept, 0, SEEK_SET) == 0, "reset memfd");
  f.taken = 0;
  return display;
}

// What the terminal display wrote since the last call: the bytes from
// where the last call stopped to the file's offset, which the display's
// writes move on (its descriptor shares the offset), read into a buffer
// kept from call to call. The file is written from its start again once
// it holds a few megabytes, not at every call.
std::string_view take_terminal_bytes() {
  TerminalFiles& f = terminal_files();
  static std::string bytes;
  const off_t end = lseek(f.kept, 0, SEEK_CUR);
  require(end >= f.taken, "memfd offset");
  bytes.resize(static_cast<size_t>(end - f.taken));
  if (!bytes.empty()) {
    const ssize_t read_count = pread(f.kept, bytes.data(), bytes.size(), f.taken);
    require(read_count == end - f.taken, "pread");
  }
  f.taken = end;
  constexpr off_t REWOUND_AT = off_t{4} << 20;
  if (f.taken >= REWOUND_AT) {
    require(lseek(f.kept, 0, SEEK_SET) == 0, "reset memfd");
    f.taken = 0;
  }
  return bytes;
}

// Rows of cells compared, copied and filled here without memcmp and
// memmove: under AddressSanitizer memmove goes a byte at a time, and the
// fuzzer takes every memcmp for a comparison of the input's own.
bool same_cells(const Cell* a, const Cell* b, size_t count) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  const size_t bytes = count * sizeof(Cell);
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= bytes; i += sizeof(uint64_t)) {
    uint64_t p, q;
    std::memcpy(&p, x + i, sizeof p);
    std::memcpy(&q, y + i, sizeof q);
    if (p != q) return false;
  }
  for (; i < bytes; i++) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// The two ranges lie apart.
void copy_cells(Cell* to, const Cell* from, size_t count) {
  if (count > 0) std::memcpy(to, from, count * sizeof(Cell));
}

void fill_cells(Cell* to, size_t count, Cell cell) {
  constexpr size_t FIRST = 64;
  size_t done = std::min(count, FIRST);
  for (size_t i = 0; i < done; i++) to[i] = cell;
  while (done < count) {
    const size_t more = std::min(done, count - done);
    copy_cells(to + done, to, more);
    done += more;
  }
}

// Two displays side by side: the in-memory one, a grid of cells that every
// call is carried out on here, and the terminal one, which gets every call
// too. Geometry and the cursor report are the in-memory one's. Each call is
// held to the display's contract first. One is kept from run to run (a run
// opens it on its own terminal and size), so that a run makes no grid of
// its own.
class TeeDisplay final : public platform::Display {
 public:
  void open(int width, int height, platform::Display& terminal) {
    width_ = width;
    height_ = height;
    terminal_ = &terminal;
    // The in-memory screen starts as the console's grid does, so that the
    // two must agree from the start.
    grid.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    fill_cells(grid.data(), grid.size(), Cell{' ', 0x07});
    calls = 0;
  }
  int width() override { return width_; }
  int height() override { return height_; }
  bool cursor_position(int& row, int& column) override {
    calls++;
    if (!answers) return false;
    row = report_row;
    column = report_column;
    return true;
  }
  void begin_drawing() override {
    calls++;
    terminal_->begin_drawing();
  }
  void show_cells(int row, int column, const Cell* cells, int count) override {
    if (tracing()) std::fprintf(stderr, "show_cells %d %d %d\n", row, column, count);
    require(on_screen(row) && column >= 1 && count >= 1 && column + count - 1 <= width_,
            "show_cells outside the screen");
    calls++;
    drawn += count;
    copy_cells(at(row, column), cells, static_cast<size_t>(count));
    terminal_->show_cells(row, column, cells, count);
  }
  void scroll_up(int top, int bottom, uint8_t attribute) override {
    if (tracing()) std::fprintf(stderr, "scroll_up %d %d\n", top, bottom);
    require(on_screen(top) && on_screen(bottom) && top <= bottom, "scroll_up rows");
    calls++;
    drawn += long{bottom + 1 - top} * width_;
    for (int row = top; row < bottom; row++) {
      copy_cells(at(row, 1), at(row + 1, 1), static_cast<size_t>(width_));
    }
    fill_cells(at(bottom, 1), static_cast<size_t>(width_), Cell{' ', attribute});
    terminal_->scroll_up(top, bottom, attribute);
  }
  void fill_rows(int top, int bottom, uint8_t attribute) override {
    require(on_screen(top) && on_screen(bottom) && top <= bottom, "fill_rows rows");
    calls++;
    drawn += long{bottom + 1 - top} * width_;
    fill_cells(at(top, 1), static_cast<size_t>(bottom + 1 - top) * static_cast<size_t>(width_),
               Cell{' ', attribute});
    terminal_->fill_rows(top, bottom, attribute);
  }
  void release(int row, int column, uint8_t attribute) override {
    require(on_screen(row) && column >= 1 && column <= width_, "release cursor");
    calls++;
    terminal_->release(row, column, attribute);
  }
  void suspend() override { terminal_->suspend(); }
  void resume() override {
    drawn += long{width_} * height_;
    terminal_->resume();
  }
  void close(int row, int column) override {
    require(on_screen(row) && column >= 1 && column <= width_, "close cursor");
    calls++;
    terminal_->close(row, column);
  }

  // Row row's cells from column on, of the in-memory grid.
  Cell* at(int row, int column) {
    return grid.data() + static_cast<size_t>(row - 1) * static_cast<size_t>(width_) +
           static_cast<size_t>(column - 1);
  }

  std::vector<Cell> grid;
  // The answer to a cursor position report; none when answers is false.
  bool answers = true;
  int report_row = 1, report_column = 1;
  // Calls made but those of a stop: none may draw before the run's first
  // screen operation.
  int calls = 0;
  // Cells drawn by the input so far, as DRAWN_MOST counts them.
  long drawn = 0;

 private:
  bool on_screen(int row) const { return row >= 1 && row <= height_; }
  int width_ = 0, height_ = 0;
  platform::Display* terminal_ = nullptr;
};

TeeDisplay& kept_tee() {
  static TeeDisplay tee;
  return tee;
}

// The terminal's size and the part of the console it shows: its top left,
// clipped to the terminal.
struct Shown {
  int rows, columns;  // the part of the console shown
  int terminal_rows, terminal_columns;
};

// Each cell byte's glyph, looked up once.
const std::array<char32_t, 256>& glyphs() {
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    for (int byte = 0; byte < 256; byte++)
      t[static_cast<size_t>(byte)] = platform::cp437_code_point(static_cast<uint8_t>(byte));
    return t;
  }();
  return table;
}

// The glyphs a cell can go out as.
const std::bitset<0x10000>& glyph_set() {
  static const std::bitset<0x10000> set = [] {
    std::bitset<0x10000> s;
    for (int byte = 0; byte < 256; byte++)
      s.set(platform::cp437_code_point(static_cast<uint8_t>(byte)));
    return s;
  }();
  return set;
}

// The terminal display's bytes hold only: glyphs of cells in UTF-8, the
// sequences it emits itself (cursor placement, scrolling region, erase,
// delete and insert line, colours, cursor shown or hidden, auto-wrap, cursor
// save and restore), and a line feed right after a cursor placement (its
// scroll). Nothing else a
// terminal would act on.
void check_terminal_bytes(std::string_view bytes, const Shown& shown) {
  const int width = shown.columns, height = shown.rows;
  const size_t n = bytes.size();
  bool after_placement = false;
  size_t i = 0;
  while (i < n) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (byte == 0x1B) {
      require(i + 1 < n, "ESC at the end of a write");
      const char second = bytes[i + 1];
      if (second == '7' || second == '8') {
        i += 2;
        after_placement = false;
        continue;
      }
      if (second == '(' && i + 2 < n && bytes[i + 2] == 'B') {  // sgr0 selects the ASCII set
        i += 3;
        continue;
      }
      require(second == '[', "ESC not followed by [, 7 or 8");
      size_t j = i + 2;
      const bool is_private = j < n && bytes[j] == '?';
      if (is_private) j++;
      // The parameters: how many, the first two, and the largest.
      size_t count = 0;
      std::array<long, 2> first{};
      long largest = 0;
      bool empty_param = false;
      if (j < n && (bytes[j] >= '0' && bytes[j] <= ';')) {
        for (;;) {
          long value = 0;
          size_t digits = 0;
          while (j < n && bytes[j] >= '0' && bytes[j] <= '9' && digits < 6) {
            value = value * 10 + (bytes[j] - '0');
            j++;
            digits++;
          }
          if (digits == 0) empty_param = true;
          if (count < first.size()) first[count] = value;
          largest = std::max(largest, value);
          count++;
          if (j < n && bytes[j] == ';') {
            j++;
            continue;
          }
          break;
        }
      }
      require(j < n, "sequence cut off");
      const char final_byte = bytes[j];
      require(!empty_param, "empty sequence parameter");
      auto is = [&](std::initializer_list<long> want) {
        return count == want.size() && std::equal(want.begin(), want.end(), first.begin());
      };
      switch (final_byte) {
        case 'H':
          require(!is_private && count == 2 && first[0] >= 1 && first[0] <= height &&
                      first[1] >= 1 && first[1] <= width,
                  "cursor placement off the screen");
          break;
        case 'r':
          require(
              !is_private && (count == 0 || (count == 2 && first[0] >= 1 && first[0] < first[1] &&
                                             first[1] <= shown.terminal_rows)),
              "scrolling region");
          break;
        case 'J':
          require(!is_private && count == 0, "erase below");
          break;
        case 'M':
        case 'L':
          require(!is_private && (count == 0 || is({1})), "delete or insert a line");
          break;
        case 'K':
          require(!is_private && (count == 0 || is({2})), "erase line");
          break;
        case 'm':
          require(!is_private, "colour sequence");
          require(largest <= 255, "colour parameter");
          break;
        case 'h':
        case 'l':
          require(is_private && (is({25}) || is({7}) || is({12})), "mode");
          break;
        default:
          require(false, "unknown sequence");
      }
      after_placement = final_byte == 'H';
      i = j + 1;
      continue;
    }
    if (byte == '\n') {
      require(after_placement, "line feed not part of a scroll");
      after_placement = false;
      i++;
      continue;
    }
    after_placement = false;
    require(byte >= 0x20 && byte != 0x7F, "control byte");
    char32_t code_point = byte;
    size_t length = 1;
    if (byte >= 0x80) {
      require(byte >= 0xC2 && byte <= 0xEF, "not a UTF-8 lead byte of a glyph");
      length = byte >= 0xE0 ? 3 : 2;
      require(i + length <= n, "UTF-8 glyph cut off");
      code_point = byte & (length == 2 ? 0x1F : 0x0F);
      for (size_t k = 1; k < length; k++) {
        const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
        require((next & 0xC0) == 0x80, "UTF-8 continuation");
        code_point = (code_point << 6) | (next & 0x3F);
      }
      require(code_point >= (length == 2 ? 0x80u : 0x800u), "overlong UTF-8");
    }
    require(glyph_set().test(code_point), "not a glyph of a cell byte");
    i += length;
  }
}

// A terminal emulator on what the terminal display wrote.
struct Emulator {
  Emulator(int row_count, int column_count) : rows(row_count), columns(column_count) {
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Emulator*>(user)->cursor_visible = value->boolean;
      return 1;
    };
    // Every cell the emulator changes is noted, so that a check looks at
    // those alone; the rows it moves (a scroll, a line deleted or inserted)
    // take what is known of them along.
    callbacks.damage = [](VTermRect rect, void* user) {
      static_cast<Emulator*>(user)->touch(rect.start_row, rect.end_row, rect.start_col,
                                          rect.end_col);
      return 1;
    };
    callbacks.moverect = [](VTermRect dest, VTermRect src, void* user) {
      static_cast<Emulator*>(user)->move(dest, src);
      return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    // A row's cells changed by one write are noted at once.
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_ROW);
    changed.assign(static_cast<size_t>(rows), {0, columns});
    start();
  }
  // Blank, as a new terminal is, for the next run: a hard reset, and the
  // cursor saved where it stands after it, as a new emulator has it, so
  // that a restore with no save lands the same either way.
  void start() {
    vterm_screen_reset(screen, 1);
    static constexpr char SAVE_CURSOR[] = "\0337";
    vterm_input_write(vt, SAVE_CURSOR, sizeof SAVE_CURSOR - 1);
    vterm_screen_flush_damage(screen);
    cursor_visible = true;
    forget_changes();
  }
  ~Emulator() { vterm_free(vt); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // In pieces, as a terminal reads them: libvterm 0.1 overflows the stack
  // on one write of all the bytes of a large screen's many scrolls (a
  // finding of this target, inside libvterm).
  void feed(std::string_view bytes) {
    constexpr size_t PIECE_BYTES = 4096;
    for (size_t at = 0; at < bytes.size(); at += PIECE_BYTES) {
      vterm_input_write(vt, bytes.data() + at, std::min(PIECE_BYTES, bytes.size() - at));
    }
    vterm_screen_flush_damage(screen);
  }
  VTermPos cursor() {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos;
  }

  // Rows start_row to end_row - 1, columns start_col to end_col - 1 changed.
  void touch(int start_row, int end_row, int start_col, int end_col) {
    for (int row = std::max(start_row, 0); row < std::min(end_row, rows); row++) {
      std::pair<int, int>& span = changed[static_cast<size_t>(row)];
      span.first = std::min(span.first, std::max(start_col, 0));
      span.second = std::max(span.second, std::min(end_col, columns));
    }
  }
  void forget_changes() {
    std::fill(changed.begin(), changed.end(), std::pair<int, int>{columns, 0});
  }

  // The emulator's cells of rows src moved to rows dest, which libvterm
  // has done to its own cells already: what was known of each row goes
  // with it. A row that was checked against the console's cells and not
  // changed since shows the console's cells of then (seen) where it now
  // stands, so seen's row moves too; a row that was to be checked is still
  // to be. A row moved into or out of the console's rows is looked at
  // again whole (beyond them, a cell must be blank), and so is a move of
  // part of the rows' width, which the display never asks for.
  void move(VTermRect dest, VTermRect src) {
    const bool whole_rows = dest.start_col == 0 && dest.end_col == columns && src.start_col == 0 &&
                            src.end_col == columns;
    if (!whole_rows) {
      touch(dest.start_row, dest.end_row, dest.start_col, dest.end_col);
      return;
    }
    const int by = src.start_row - dest.start_row;
    const auto move_row = [&](int row) {
      const int from = row + by;
      changed[static_cast<size_t>(row)] = changed[static_cast<size_t>(from)];
      if (row < seen_rows && from < seen_rows) {
        copy_cells(&seen[static_cast<size_t>(row * seen_columns)],
                   &seen[static_cast<size_t>(from * seen_columns)],
                   static_cast<size_t>(seen_columns));
      } else if (row < seen_rows || from < seen_rows) {
        changed[static_cast<size_t>(row)] = {0, columns};
      }
    };
    // Each row is read before another is moved onto it.
    if (by > 0) {
      for (int row = dest.start_row; row < dest.end_row; row++) move_row(row);
    } else {
      for (int row = dest.end_row - 1; row >= dest.start_row; row--) move_row(row);
    }
  }

  // The console of the run, columns by rows, is blank as the emulator is.
  void follow(int console_columns, int console_rows) {
    seen_columns = console_columns;
    seen_rows = console_rows;
    seen.resize(static_cast<size_t>(console_columns) * static_cast<size_t>(console_rows));
    fill_cells(seen.data(), seen.size(), Cell{' ', 0x07});
  }

  int rows, columns;
  VTerm* vt;
  VTermScreen* screen;
  VTermScreenCallbacks callbacks{};
  bool cursor_visible = true;
  // Per row, the columns changed since the last check: [first, second).
  std::vector<std::pair<int, int>> changed;
  // The console's cells at the last check, where the emulator's rows
  // stand now: every cell of the emulator not changed since shows its cell
  // of seen as a check has it.
  std::vector<Cell> seen;
  int seen_columns = 0, seen_rows = 0;
};

// An emulator of the size, blank: one kept from an earlier run of that
// size where there is one (making one costs more than a run on a small
// screen, a large one many times more), else a new one. Those used longest
// ago go first once the kept ones hold too many cells between them.
Emulator& emulator_of(int rows, int columns) {
  struct Kept {
    std::unique_ptr<Emulator> emulator;
    uint64_t used;
  };
  static std::vector<Kept> kept;
  static uint64_t clock = 0;
  static long kept_cells = 0;
  constexpr size_t KEPT_MOST = 256;
  constexpr long KEPT_CELLS_MOST = 1L << 20;
  clock++;
  for (Kept& k : kept) {
    if (k.emulator->rows == rows && k.emulator->columns == columns) {
      k.used = clock;
      k.emulator->start();
      return *k.emulator;
    }
  }
  const long cells = long{rows} * columns;
  while (!kept.empty() && (kept.size() == KEPT_MOST || kept_cells + cells > KEPT_CELLS_MOST)) {
    std::swap(*std::min_element(kept.begin(), kept.end(),
                                [](const Kept& a, const Kept& b) { return a.used < b.used; }),
              kept.back());
    kept_cells -= long{kept.back().emulator->rows} * kept.back().emulator->columns;
    kept.pop_back();
  }
  kept.push_back(Kept{std::make_unique<Emulator>(rows, columns), clock});
  kept_cells += cells;
  return *kept.back().emulator;
}

// The colours a PC colour must show as: a model of its own, written apart
// from the terminal display's palette (posix/display.cc) so that a slip there
// shows. The two change together, with the copies in the display tests' fixture and
// the end-to-end harness.
constexpr std::array<std::array<uint8_t, 3>, 16> VGA_RGB = {{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};
// ANSI numbers red, green, blue from bit 0; the PC blue, green, red.
constexpr uint8_t ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool colour_is(const VTermColor& got, int pc, ColourMode mode) {
  if (mode == ColourMode::truecolor) {
    const std::array<uint8_t, 3>& rgb = VGA_RGB[static_cast<size_t>(pc)];
    return VTERM_COLOR_IS_RGB(&got) && got.rgb.red == rgb[0] && got.rgb.green == rgb[1] &&
           got.rgb.blue == rgb[2];
  }
  return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == (pc & 8) + ANSI_OF_PC[pc & 7];
}

// Every cell the emulator shows is the console's: its glyph, and its
// colours where they show. A cell the display never drew keeps the
// emulator's default colours and must be a blank of the console's start.
// shift: rows the terminal scrolled at the end, each leaving a blank row at
// its bottom. Null when all agree, else what differs.
const char* cell_mismatch(Emulator& emulator, ColourMode mode, int row, int column, int shift) {
  const TextConsole& c = console();
  VTermScreenCell got;
  vterm_screen_get_cell(emulator.screen, VTermPos{row, column}, &got);
  const int console_row = row + shift;
  if (column >= c.width || console_row >= c.height || row >= emulator.rows - shift) {
    // Beyond the console's cells the terminal keeps the shell's.
    if (got.chars[0] != 0 && got.chars[0] != ' ') return "drawn beyond the console's cells";
    return nullptr;
  }
  const Cell& want = c.cells[static_cast<size_t>(console_row * c.width + column)];
  const char32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
  const char32_t glyph = glyphs()[want.character];
  if (shown != glyph) return "terminal shows another character";
  if (VTERM_COLOR_IS_DEFAULT_BG(&got.bg)) {
    if (want.character != ' ' || want.attribute != 0x07) return "cell never drawn";
    return nullptr;
  }
  if (!colour_is(got.bg, (want.attribute >> 4) & 7, mode)) return "terminal background";
  if (glyph == U' ' || glyph == 0xA0) return nullptr;
  if (!colour_is(got.fg, want.attribute & 0x0F, mode)) return "terminal foreground";
  if ((got.attrs.blink != 0) != ((want.attribute & 0x80) != 0)) return "terminal blink";
  return nullptr;
}

const char* emulator_mismatch(Emulator& emulator, ColourMode mode, int shift = 0) {
  for (int row = 0; row < emulator.rows; row++) {
    for (int column = 0; column < emulator.columns; column++) {
      const char* mismatch = cell_mismatch(emulator, mode, row, column, shift);
      if (mismatch != nullptr) return mismatch;
    }
  }
  return nullptr;
}

// Every cell the emulator shows is the console's, as emulator_mismatch
// has it, looked at where either side changed since the last check: the
// cells the emulator changed, and those whose console cell differs from
// the copy kept then (seen, its rows moved as the emulator moved its own).
// The rest agreed then and neither side has touched them since.
void check_emulator(Emulator& emulator, ColourMode mode) {
  const TextConsole& c = console();
  std::vector<Cell>& seen = emulator.seen;
  const bool followed = seen.size() == c.cells.size() && emulator.seen_columns == c.width;
  if (!followed) {
    emulator.touch(0, emulator.rows, 0, emulator.columns);
    emulator.follow(c.width, c.height);
  }
  const int rows = std::min<int>(c.height, emulator.rows);
  const int columns = std::min<int>(c.width, emulator.columns);
  for (int row = 0; row < rows; row++) {
    const Cell* now = &c.cells[static_cast<size_t>(row * c.width)];
    Cell* then = &seen[static_cast<size_t>(row * c.width)];
    if (same_cells(now, then, static_cast<size_t>(columns))) continue;
    int first = 0, last = columns - 1;
    while (same_cells(&now[first], &then[first], 1)) first++;
    while (same_cells(&now[last], &then[last], 1)) last--;
    emulator.touch(row, row + 1, first, last + 1);
    copy_cells(then + first, now + first, static_cast<size_t>(last + 1 - first));
  }
  for (int row = 0; row < emulator.rows; row++) {
    const std::pair<int, int> span = emulator.changed[static_cast<size_t>(row)];
    for (int column = span.first; column < span.second; column++) {
      const char* mismatch = cell_mismatch(emulator, mode, row, column, 0);
      require(mismatch == nullptr, mismatch);
    }
  }
  emulator.forget_changes();
}

// The standard-output route as the console promises it, kept beside the
// console: the bytes the stream must hold and its column. It is written apart
// from the console's stream route (text_console.cc) to catch it out, so a
// change to what that route writes (line ends, dropped bytes, the column
// count and its fit rule) is made here too.
struct StreamModel {
  std::string out;
  int column = 1;

  void line_end() {
    out += "\r\n";
    column = 1;
  }
  void bytes(const Text& text) {
    for (char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      switch (byte) {
        case 0:
          continue;
        case 10:
        case 13:
          line_end();
          continue;
        case 11:
        case 12:
          column = 1;
          break;
        case 9:
          column = std::min((column - 1) / 8 * 8 + 9, 255);
          break;
        default:
          column = std::min(column + 1, 255);
          break;
      }
      out += static_cast<char>(byte);
    }
  }
  void text(const Text& text, int width) {
    if (column > 1 && static_cast<int>(text.size()) > width + 1 - column) line_end();
    bytes(text);
  }
};

// A value from low to high, one of the three at either end as often as one
// from anywhere between: the edges are where the screen scrolls and wraps.
int near_edges(FuzzedDataProvider& input, int low, int high) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange(low, std::min(low + 2, high));
    case 1:
      return input.ConsumeIntegralInRange(std::max(high - 2, low), high);
    default:
      return input.ConsumeIntegralInRange(low, high);
  }
}

std::optional<int> maybe(FuzzedDataProvider& input, int low, int high) {
  if (input.ConsumeIntegralInRange(0, 3) == 0) return std::nullopt;
  if (input.ConsumeIntegralInRange(0, 15) == 0) return input.ConsumeIntegral<int16_t>();
  return near_edges(input, low, high);
}

// One run of the console: its machine, both displays and the checks' own
// records.
struct Run {
  explicit Run(FuzzedDataProvider& input) {
    // Most runs on a terminal about the console's least size (80 x 25), where an
    // operation reaches the edges in a few bytes and is checked in
    // thousands of cells rather than tens of thousands; one in
    // ANY_SIZE_ONE_IN on any width or any height, past the largest the
    // console takes, and one in BOTH_ANY_ONE_IN of those on both: a run on
    // the largest screen costs many times one on the least.
    const bool any_size = input.ConsumeIntegralInRange(1, ANY_SIZE_ONE_IN) == 1;
    const bool both_any = any_size && input.ConsumeIntegralInRange(1, BOTH_ANY_ONE_IN) == 1;
    const bool any_width = both_any || (any_size && input.ConsumeBool());
    const bool any_height = both_any || (any_size && !any_width);
    const int asked_columns =
        any_width ? input.ConsumeIntegralInRange(0, 300) : near_edges(input, 0, COLUMNS_MOST);
    const int asked_rows =
        any_height ? input.ConsumeIntegralInRange(0, 300) : near_edges(input, 0, ROWS_MOST);
    mode = input.ConsumeBool() ? ColourMode::truecolor : ColourMode::ansi16;
    const int variant = input.ConsumeIntegralInRange(0, 3);
    terminal = open_terminal(asked_rows, asked_columns, mode, variant);
    width = terminal->width();
    height = terminal->height();
    require(width == std::clamp(asked_columns, 80, platform::LARGEST_GEOMETRY) &&
                height == std::clamp(asked_rows, 25, platform::LARGEST_GEOMETRY),
            "terminal geometry");
    shown = &kept_tee();
    shown->open(width, height, *terminal);
    shown->answers = input.ConsumeIntegralInRange(0, 7) != 0;
    shown->report_row = near_edges(input, -1, height + 1);
    shown->report_column = near_edges(input, -1, width + 1);
    // A window size of 0 is no size: the terminal is taken as 80 x 25.
    view.terminal_rows = asked_rows > 0 ? asked_rows : 25;
    view.terminal_columns = asked_columns > 0 ? asked_columns : 80;
    view.rows = std::min(view.terminal_rows, height);
    view.columns = std::min(view.terminal_columns, width);
    emulator = &emulator_of(view.terminal_rows, view.terminal_columns);
    host.stdout_console = input.ConsumeBool();
    host.stdin_console = input.ConsumeIntegralInRange(0, 3) == 0;
    host.printer_error = input.ConsumeIntegralInRange(0, 15) == 0 ? platform::DEVICE_IO_ERROR : 0;
    machine = {&clock, shown, &keyboard, &speaker, &host};
    platform::set_machine(&machine);
    start_up();
    open_console();
    require(take_terminal_bytes().empty() && shown->calls == 1, "open_console drew");
    // The emulator starts blank in its default colours, which is how a
    // console's blank of its start must show: the first check looks at the
    // cells that differ from that blank, and those the emulator changed.
    emulator->follow(std::min(width, platform::LARGEST_GEOMETRY), height);
    require(console().route == (host.stdout_console ? Route::screen : Route::standard_output),
            "route");
  }
  ~Run() { platform::set_machine(nullptr); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  memory::MemoryClock clock;
  memory::MemoryKeyboard keyboard{clock};
  memory::MemorySpeaker speaker{clock};
  memory::MemoryHost host;
  ColourMode mode{};
  int width = 0, height = 0;
  Shown view{};  // the terminal and what it shows
  std::unique_ptr<platform::Display> terminal;
  TeeDisplay* shown = nullptr;   // kept beyond the run, for the next
  Emulator* emulator = nullptr;  // kept beyond the run, for the next of its size
  platform::Machine machine{};
  StreamModel stream;
  size_t bells = 0;
  size_t out_checked = 0;  // standard output bytes looked at by the checks
  bool ended = false;
  bool released = false;  // for a launched command
};

// The terminal's bytes since the last check, checked and shown on the
// emulator.
void take_terminal(Run& run, bool console_wrote) {
  const std::string_view bytes = take_terminal_bytes();
  if (console_wrote && !console().screen_ready)
    require(bytes.empty(), "drawing before the first screen operation");
  check_terminal_bytes(bytes, run.view);
  run.emulator->feed(bytes);
}

// The terminal's cursor where the console put it, shown.
void check_shown_cursor(Run& run) {
  const TextConsole& c = console();
  const VTermPos at = run.emulator->cursor();
  require(run.emulator->cursor_visible, "cursor hidden after release or close");
  // Parked inside a terminal smaller than the console.
  require(at.row + 1 == std::min<int>(c.cursor_row, run.view.rows) &&
              at.col + 1 == std::min({static_cast<int>(c.cursor_column), static_cast<int>(c.width),
                                      run.view.columns}),
          "terminal cursor not at the console's cursor");
}

void check(Run& run, bool stream_known, bool console_wrote = true) {
  const TextConsole& c = console();
  // The console's cursor column counts to width + 1 in one byte.
  require(c.width == std::min(run.width, 254) && c.height == run.height, "console geometry");
  require(c.cells.size() == static_cast<size_t>(c.width) * c.height, "grid size");
  require(c.scroll_top == 1 && c.scroll_bottom == c.height - 1, "scroll area");
  require(c.cursor_row >= 1 && c.cursor_row <= c.height, "cursor row");
  require(c.cursor_column >= 1 && c.cursor_column <= c.width + 1, "cursor column");
  require(c.stream_column >= 1, "stream column");
  require(c.foreground <= 31 && c.background <= 15 && c.border <= 15, "colours");
  require(
      c.attribute == (c.background % 8) * 16 + c.foreground % 16 + (c.foreground >= 16 ? 128 : 0),
      "attribute");
  for (int row = 1; row <= c.height; row++) {
    require(same_cells(run.shown->at(row, 1), &c.cells[static_cast<size_t>((row - 1) * c.width)],
                       static_cast<size_t>(c.width)),
            "display grid differs from the console's");
    for (int column = c.width + 1; column <= run.width; column++) {
      require(run.shown->at(row, column)->character == ' ', "drawn beyond the console's columns");
    }
  }
  const std::string& out = run.host.out;
  // The standard output only grows: its bytes up to the last check were
  // looked at then.
  require(out.size() >= run.out_checked, "standard output shrank");
  for (size_t i = run.out_checked; i < out.size(); i++) {
    require(out[i] != '\0', "NUL on standard output");
    if (out[i] == '\r') require(i + 1 < out.size() && out[i + 1] == '\n', "CR without LF");
    if (out[i] == '\n') require(i > 0 && out[i - 1] == '\r', "LF without CR");
  }
  const size_t out_new = run.out_checked;
  run.out_checked = out.size();
  if (c.route == Route::screen) {
    // Only the bell; an operation that ended the run may have rung fewer.
    require(out.find_first_not_of('\a', out_new) == std::string::npos,
            "standard output on the screen route");
    if (!stream_known) run.bells = out.size();
    require(out.size() == run.bells, "bells rung");
  } else {
    require(run.host.printed.empty(), "printer echo on the standard-output route");
    if (stream_known) {
      require(out == run.stream.out, "standard output bytes");
      require(c.stream_column == run.stream.column, "stream column count");
    }
  }
  take_terminal(run, console_wrote);
  if (run.ended && c.screen_ready && c.cursor_row > run.view.rows) {
    // Ended below what a shorter terminal shows: the cursor on its last
    // row, blank, the terminal scrolled one row first where it held text.
    const VTermPos at = run.emulator->cursor();
    require(run.emulator->cursor_visible, "cursor hidden after close");
    require(at.row + 1 == run.view.rows, "cursor not on the terminal's last row");
    const char* unscrolled = emulator_mismatch(*run.emulator, run.mode);
    if (unscrolled != nullptr) {
      require(emulator_mismatch(*run.emulator, run.mode, 1) == nullptr, unscrolled);
    }
    for (int column = 0; column < run.emulator->columns; column++) {
      VTermScreenCell got;
      vterm_screen_get_cell(run.emulator->screen, VTermPos{at.row, column}, &got);
      // Byte 0xFF's glyph, the no-break space, shows nothing either.
      require(got.chars[0] == 0 || got.chars[0] == ' ' || got.chars[0] == 0xA0,
              "the closing line is not blank");
    }
    return;
  }
  if (run.ended || run.released) {
    if (c.screen_ready) check_shown_cursor(run);
  } else if (c.screen_ready) {
    require(!run.emulator->cursor_visible, "cursor shown while drawing");
  }
  check_emulator(*run.emulator, run.mode);
}

// A text, cut on the screen route where its line ends (line feed, carriage
// return, form feed) and its wraps, each counted as a whole screen drawn,
// would take the input past DRAWN_MOST; one of them is always let through.
Text random_text(FuzzedDataProvider& input, const Run& run) {
  Text text = input.ConsumeRandomLengthString(TEXT_MOST);
  if (console().route != Route::screen) return text;
  const long screen = long{run.width} * run.height;
  const long ends_most = std::max(1L, (DRAWN_MOST - run.shown->drawn) / screen);
  const int width = console().width;
  long ends = 0;
  int column = 1;
  for (size_t i = 0; i < text.size(); i++) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || byte == '\r' || byte == '\f') {
      ends++;
      column = 1;
    } else {
      column += byte == '\t' ? 8 : 1;
      if (column > width) {
        ends++;
        column = 1;
      }
    }
    if (ends > ends_most) {
      text.resize(i);
      break;
    }
  }
  return text;
}

enum class Op : uint8_t {
  set_colour,
  clear_screen,
  locate,
  put_text,
  put_line,
  report_text,
  report_line_end,
  release_resume,
  stop_continue,
  echo_key,
  end_without_prompt,
  reopen,
  kMaxValue = reopen,
};

// A stop and continue of the whole process (Ctrl+Z, fg) leaves the terminal
// as it found it: the cells drawn shown again as they are.
void stop_and_continue(Run& run) {
  const bool cursor_was_visible = run.emulator->cursor_visible;
  run.shown->suspend();
  take_terminal(run, false);
  require(run.emulator->cursor_visible, "cursor hidden while stopped");
  run.shown->resume();
  check(run, true, false);
  require(run.emulator->cursor_visible == cursor_was_visible, "cursor shown or hidden by a stop");
}

// One operation; false when it ended the run.
bool step(Run& run, FuzzedDataProvider& input) {
  TextConsole& c = console();
  const bool on_screen = c.route == Route::screen;
  struct {
    int cursor_row, cursor_column, foreground, background, border, attribute;
  } const before{c.cursor_row, c.cursor_column, c.foreground, c.background, c.border, c.attribute};
  const size_t printed_before = run.host.printed.size();
  const Op op = input.ConsumeEnum<Op>();
  if (tracing()) {
    std::fprintf(stderr, "op %d route %d cursor %d %d size %d %d\n", static_cast<int>(op),
                 static_cast<int>(c.route), c.cursor_row, c.cursor_column, c.width, c.height);
  }
  try {
    switch (op) {
      case Op::set_colour: {
        auto foreground = maybe(input, -1, 33);
        auto background = maybe(input, -1, 17);
        auto border = maybe(input, -1, 17);
        set_colour(foreground, background, border);
        if (foreground) require(c.foreground == *foreground, "foreground not taken");
        if (background) require(c.background == *background, "background not taken");
        if (border) require(c.border == *border, "border not taken");
        break;
      }
      case Op::clear_screen:
        clear_screen();
        require(c.cursor_row == 1 && c.cursor_column == 1, "cursor after clear");
        for (const Cell& cell : c.cells)
          require(cell.character == ' ' && cell.attribute == c.attribute, "cell after clear");
        break;
      case Op::locate: {
        auto row = maybe(input, -1, run.height + 1);
        auto column = maybe(input, -1, run.width + 2);
        locate(row, column);
        require(c.cursor_row == row.value_or(before.cursor_row) &&
                    c.cursor_column == column.value_or(before.cursor_column),
                "cursor after locate");
        break;
      }
      case Op::put_text:
      case Op::put_line:
      case Op::report_text: {
        const Text text = random_text(input, run);
        if (on_screen) {
          run.bells += static_cast<size_t>(std::count(text.begin(), text.end(), '\a'));
        } else if (op == Op::report_text) {
          run.stream.bytes(text);
        } else {
          run.stream.text(text, c.width);
          if (op == Op::put_line) run.stream.line_end();
        }
        if (op == Op::put_text) put_text(text);
        if (op == Op::put_line) put_line(text);
        if (op == Op::report_text) report_text(text);
        if (!on_screen) {
          require(c.cursor_row == before.cursor_row && c.cursor_column == before.cursor_column,
                  "standard-output text moved the cursor");
        }
        break;
      }
      case Op::report_line_end:
        if (!on_screen) run.stream.line_end();
        report_line_end();
        break;
      case Op::release_resume:
        // A command is launched only once the screen has been drawn on.
        if (!c.screen_ready) break;
        release_console();
        run.released = true;
        check(run, true);
        run.released = false;
        run.shown->answers = input.ConsumeIntegralInRange(0, 7) != 0;
        run.shown->report_row = near_edges(input, -1, run.height + 1);
        run.shown->report_column = near_edges(input, -1, run.width + 1);
        resume_console();
        break;
      case Op::stop_continue:
        stop_and_continue(run);
        return true;
      case Op::echo_key:
        run.keyboard.press(platform::Key::echo_key);
        check_break();
        break;
      case Op::end_without_prompt:
        end_without_prompt();
      case Op::reopen:
        return false;
    }
  } catch (const Ending& ending) {
    carry_out_ending(ending);
    run.ended = true;
    if (op == Op::set_colour || op == Op::locate) {
      // The refused call changed nothing before the report.
      require(c.foreground == before.foreground && c.background == before.background &&
                  c.border == before.border && c.attribute == before.attribute,
              "colours changed by a refused call");
    }
    check(run, false);
    return false;
  }
  if (!on_screen || !printer_echo_on())
    require(run.host.printed.size() == printed_before, "printer echo while off");
  check(run, true);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  TeeDisplay& tee = kept_tee();
  tee.drawn = 0;
  for (int runs = 0; runs < RUNS_MOST && input.remaining_bytes() > 0 && tee.drawn < DRAWN_MOST;
       runs++) {
    Run run(input);
    for (int operations = 0; operations < OPERATIONS_MOST && input.remaining_bytes() > 0 &&
                             tee.drawn < DRAWN_MOST && step(run, input);
         operations++) {
    }
    if (!run.ended) {
      // A stop at the end shows again all the display keeps of the run.
      stop_and_continue(run);
      // Every run ends through the end sequence, which closes the console.
      carry_out_ending(Ending{});
      run.ended = true;
      check(run, true);
    }
  }
  return 0;
}

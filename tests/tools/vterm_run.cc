// vterm_run: runs a command on a pseudo-terminal of a given size, shows its
// output to a libvterm screen, and writes what the screen holds when the
// command has ended: every cell's character and colours (blank cells too,
// which a tmux capture leaves out), the cursor and the terminal modes left
// behind. The end-to-end tests drive Horalux through it where colours, the
// exact moment of a snapshot or the answer to a cursor position report
// matter.
//
//   vterm_run [options] -- command [arguments...]
//
//   --size COLSxROWS      terminal size (80x25)
//   --prefill N           the command starts after N lines "prefill k" have
//                         gone through the terminal (cursor on row N + 1, or
//                         on the last row once N >= ROWS - 1)
//   --snapshot-when TEXT  keep the screen as it stands right after the byte
//                         that completes TEXT on a row
//   --key-when TEXT=KEYS  a step: type KEYS once TEXT stands on a row
//   --key-after MS=KEYS   a step: type KEYS MS milliseconds after the
//                         previous step (or the start)
//   --signal-when TEXT=N  a step: send signal N to the command once TEXT
//                         stands on a row
//   --timeout SECONDS     kill the command after this long (30)
//   --out FILE            the JSON dump goes here (standard output)
//   --raw FILE            every byte the command wrote to the terminal
//   --latin1              the terminal's character set is ISO 8859-1, as
//                         xterm -en ISO-8859-1 has it: each byte one
//                         character, 0x80 to 0x9F the C1 controls
//
// Steps run one after the other, in the order given. In TEXT, "?" stands for
// any one character but a blank. KEYS: "^X" is Ctrl+X, "\xHH" a byte, "\\", "\^", "\r",
// "\n", "\e" as usual; anything else is typed as it stands.
//
// Exit status: 0 when the dump was written (whatever the command did), 2 on
// bad usage, 1 when the command could not be run at all.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix.h"

namespace {

struct Step {
  enum Kind { KEY_WHEN, KEY_AFTER, SIGNAL_WHEN } kind;
  std::u32string text;  // trigger of KEY_WHEN and SIGNAL_WHEN
  std::string label;    // the option as given, for the dump
  int64_t after_ms = 0;
  std::string keys;
  int signal_number = 0;
  bool fired = false;
  int64_t fired_ms = -1;
  std::vector<std::string> screen;  // rows of text when it fired
};

struct Grid {
  std::vector<std::string> text;  // one UTF-8 string of cols cells per row
  std::vector<std::vector<std::string>> fg, bg;
  std::vector<std::string> attrs;  // one hex digit per cell
  int cursor_row = 0, cursor_col = 0;
  bool cursor_visible = true;
};

struct Snapshot {
  std::u32string text;
  std::string label;
  bool taken = false;
  Grid grid;
};

struct Run {
  int cols = 80, rows = 25;
  int prefill = 0;
  double timeout_s = 30;
  std::string out_path, raw_path;
  bool latin1 = false;
  std::vector<Step> steps;
  std::vector<Snapshot> snapshots;
  std::vector<char*> command;

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int master = -1;
  pid_t child = -1;
  FILE* raw = nullptr;

  size_t next_step = 0;
  int64_t last_step_ms = 0;
  int64_t start_ms = 0;
  bool cursor_visible = true;
  int bells = 0;
  std::vector<std::string> bell_screen;
  bool bell_seen = false;
  size_t output_bytes = 0;

  // Rows as code points, for matching; refreshed when damaged.
  std::vector<std::u32string> row_cache;
  std::vector<bool> row_dirty;
  bool any_dirty = true;
};

int64_t now_ms() { return platform::monotonic_now_ns() / 1'000'000; }

[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "vterm_run: %s\nusage: vterm_run [options] -- command [arguments...]\n", why);
  exit(2);
}

std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    i++;
    for (int k = 0; k < extra && i < s.size(); k++, i++)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    out.push_back(cp);
  }
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string parse_keys(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '^' && i + 1 < s.size()) {
      char k = s[++i];
      out += k == '?' ? '\x7f' : static_cast<char>(k & 0x1F);
    } else if (c == '\\' && i + 1 < s.size()) {
      char k = s[++i];
      switch (k) {
        case 'r':
          out += '\r';
          break;
        case 'n':
          out += '\n';
          break;
        case 'e':
          out += '\x1b';
          break;
        case 'x':
          if (i + 2 < s.size()) {
            out += static_cast<char>(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
          } else {
            usage("\\x needs two hexadecimal digits");
          }
          break;
        default:
          out += k;
          break;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// Splits "TEXT=VALUE" at the last '=' so that the text may hold one.
void split_trigger(const char* arg, std::string& text, std::string& value) {
  std::string s = arg;
  size_t eq = s.rfind('=');
  if (eq == std::string::npos) usage("a trigger needs TEXT=VALUE");
  text = s.substr(0, eq);
  value = s.substr(eq + 1);
}

bool row_matches(const std::u32string& row, const std::u32string& pattern) {
  if (pattern.empty()) return true;
  if (pattern.size() > row.size()) return false;
  for (size_t start = 0; start + pattern.size() <= row.size(); start++) {
    size_t k = 0;
    while (k < pattern.size() &&
           (pattern[k] == U'?' ? row[start + k] != U' ' : pattern[k] == row[start + k]))
      k++;
    if (k == pattern.size()) return true;
  }
  return false;
}

uint32_t cell_char(const VTermScreenCell& cell) {
  uint32_t c = cell.chars[0];
  return c == 0 ? ' ' : c;
}

void refresh_rows(Run& run) {
  if (!run.any_dirty) return;
  for (int r = 0; r < run.rows; r++) {
    if (!run.row_dirty[r]) continue;
    std::u32string& row = run.row_cache[r];
    row.clear();
    for (int c = 0; c < run.cols; c++) {
      VTermScreenCell cell;
      vterm_screen_get_cell(run.screen, VTermPos{r, c}, &cell);
      if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
      row.push_back(cell_char(cell));
    }
    run.row_dirty[r] = false;
  }
  run.any_dirty = false;
}

bool on_screen(Run& run, const std::u32string& pattern) {
  refresh_rows(run);
  for (const auto& row : run.row_cache)
    if (row_matches(row, pattern)) return true;
  return false;
}

std::vector<std::string> screen_text(Run& run) {
  std::vector<std::string> rows;
  for (int r = 0; r < run.rows; r++) {
    std::string row;
    for (int c = 0; c < run.cols; c++) {
      VTermScreenCell cell;
      vterm_screen_get_cell(run.screen, VTermPos{r, c}, &cell);
      if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;
      append_utf8(row, cell_char(cell));
    }
    rows.push_back(row);
  }
  return rows;
}

std::string colour_name(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return "default";
  char buf[16];
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    snprintf(buf, sizeof buf, "i%d", colour.indexed.idx);
  } else {
    snprintf(buf, sizeof buf, "#%02x%02x%02x", colour.rgb.red, colour.rgb.green, colour.rgb.blue);
  }
  return buf;
}

Grid take_grid(Run& run) {
  Grid grid;
  grid.text = screen_text(run);
  for (int r = 0; r < run.rows; r++) {
    std::vector<std::string> fg, bg;
    std::string attrs;
    for (int c = 0; c < run.cols; c++) {
      VTermScreenCell cell;
      vterm_screen_get_cell(run.screen, VTermPos{r, c}, &cell);
      fg.push_back(colour_name(cell.fg, true));
      bg.push_back(colour_name(cell.bg, false));
      int bits = (cell.attrs.bold ? 1 : 0) | (cell.attrs.blink ? 2 : 0) |
                 (cell.attrs.reverse ? 4 : 0) | (cell.attrs.underline ? 8 : 0);
      attrs += "0123456789abcdef"[bits];
    }
    grid.fg.push_back(fg);
    grid.bg.push_back(bg);
    grid.attrs.push_back(attrs);
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(run.vt), &pos);
  grid.cursor_row = pos.row + 1;
  grid.cursor_col = pos.col + 1;
  grid.cursor_visible = run.cursor_visible;
  return grid;
}

// Screen callbacks: damage marks rows for matching; the bell and the cursor
// visibility are recorded for the dump.
int on_damage(VTermRect rect, void* user) {
  Run& run = *static_cast<Run*>(user);
  for (int r = rect.start_row; r < rect.end_row && r < run.rows; r++)
    if (r >= 0) run.row_dirty[r] = true;
  run.any_dirty = true;
  return 1;
}

int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
  Run& run = *static_cast<Run*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) run.cursor_visible = value->boolean != 0;
  return 1;
}

int on_bell(void* user) {
  Run& run = *static_cast<Run*>(user);
  run.bells++;
  if (!run.bell_seen) {
    run.bell_seen = true;
    run.bell_screen = screen_text(run);
  }
  return 1;
}

// Replies of the terminal (cursor position reports and the like) go back to
// the command as input.
void on_output(const char* bytes, size_t len, void* user) {
  Run& run = *static_cast<Run*>(user);
  platform::write_all(run.master, reinterpret_cast<const uint8_t*>(bytes), len);
}

void fire(Run& run, Step& step) {
  step.fired = true;
  step.fired_ms = now_ms() - run.start_ms;
  step.screen = screen_text(run);
  if (step.kind == Step::SIGNAL_WHEN) {
    kill(run.child, step.signal_number);
  } else {
    platform::write_all(run.master, step.keys);
  }
  run.last_step_ms = now_ms();
  run.next_step++;
}

// Takes every snapshot and step whose text now stands on the screen.
void check_triggers(Run& run) {
  if (!run.any_dirty) return;
  for (auto& snap : run.snapshots) {
    if (!snap.taken && on_screen(run, snap.text)) {
      snap.taken = true;
      snap.grid = take_grid(run);
    }
  }
  while (run.next_step < run.steps.size()) {
    Step& step = run.steps[run.next_step];
    if (step.kind == Step::KEY_AFTER || !on_screen(run, step.text)) break;
    fire(run, step);
  }
}

bool text_pending(const Run& run) {
  for (const auto& snap : run.snapshots)
    if (!snap.taken) return true;
  return run.next_step < run.steps.size() && run.steps[run.next_step].kind != Step::KEY_AFTER;
}

void feed(Run& run, const char* bytes, size_t len) {
  run.output_bytes += len;
  if (run.raw) fwrite(bytes, 1, len, run.raw);
  // libvterm reads UTF-8: each Latin-1 byte is given as its code point,
  // which is its value.
  std::string latin1;
  if (run.latin1) {
    for (size_t i = 0; i < len; i++) append_utf8(latin1, static_cast<uint8_t>(bytes[i]));
    bytes = latin1.data();
    len = latin1.size();
  }
  if (!text_pending(run)) {
    vterm_input_write(run.vt, bytes, len);
    return;
  }
  // Byte by byte, so that a snapshot shows the screen at the very byte that
  // completes its text, before anything later changes it.
  for (size_t i = 0; i < len; i++) {
    vterm_input_write(run.vt, bytes + i, 1);
    check_triggers(run);
    if (!text_pending(run)) {
      vterm_input_write(run.vt, bytes + i + 1, len - i - 1);
      return;
    }
  }
}

void fire_timed_steps(Run& run) {
  while (run.next_step < run.steps.size()) {
    Step& step = run.steps[run.next_step];
    if (step.kind != Step::KEY_AFTER || now_ms() < run.last_step_ms + step.after_ms) break;
    fire(run, step);
  }
}

// What the command left: auto-wrap, the scrolling region (whole or not, and
// its rows) and the drawing colours, found by writing probes to the emulator
// after the dump is taken.
struct Probe {
  bool autowrap = false;
  bool scroll_region_whole = false;
  bool pen_default = false;
  int region_top = 0, region_bottom = 0;  // the rows a scroll moves
};

Probe probe_modes(Run& run) {
  Probe probe;
  auto input = [&](const std::string& s) { vterm_input_write(run.vt, s.data(), s.size()); };
  auto cell_at = [&](int row, int col, VTermScreenCell& cell) {
    vterm_screen_get_cell(run.screen, VTermPos{row - 1, col - 1}, &cell);
  };
  VTermScreenCell cell;
  char buf[64];
  // Column 1 of each row gets a mark of its own; a scroll up (SU) moves the
  // marks of the scrolling region's rows and no others.
  auto mark = [](int row) { return static_cast<char>('0' + row % 64); };
  for (int row = 1; row <= run.rows; row++) {
    snprintf(buf, sizeof buf, "\x1b[%d;1H%c", row, mark(row));
    input(buf);
  }
  input("\x1b[S");
  for (int row = 1; row <= run.rows; row++) {
    cell_at(row, 1, cell);
    if (cell.chars[0] == static_cast<uint32_t>(mark(row))) continue;
    if (probe.region_top == 0) probe.region_top = row;
    probe.region_bottom = row;
  }
  snprintf(buf, sizeof buf, "\x1b[1;%dHab", run.cols);
  input(buf);
  cell_at(2, 1, cell);
  probe.autowrap = cell.chars[0] == 'b';
  cell_at(1, run.cols, cell);
  probe.pen_default = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) &&
                      !cell.attrs.reverse && !cell.attrs.blink && !cell.attrs.bold;
  // A line feed on the last row scrolls the whole screen only when the
  // scrolling region is whole; the marker on row 2 then moves to row 1.
  snprintf(buf, sizeof buf, "\x1b[2;1HM\x1b[%d;1H\n", run.rows);
  input(buf);
  cell_at(1, 1, cell);
  probe.scroll_region_whole = cell.chars[0] == 'M';
  return probe;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_rows(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); i++) out += (i ? ",\n  " : "\n  ") + json_string(rows[i]);
  return out + "]";
}

std::string json_grid(const Grid& grid) {
  std::string out = "{\"text\": " + json_rows(grid.text);
  for (int which = 0; which < 2; which++) {
    const auto& colours = which == 0 ? grid.fg : grid.bg;
    out += which == 0 ? ",\n \"fg\": [" : ",\n \"bg\": [";
    for (size_t r = 0; r < colours.size(); r++) {
      out += r ? ",\n  [" : "\n  [";
      for (size_t c = 0; c < colours[r].size(); c++)
        out += (c ? "," : "") + json_string(colours[r][c]);
      out += "]";
    }
    out += "]";
  }
  out += ",\n \"attrs\": " + json_rows(grid.attrs);
  char buf[96];
  snprintf(buf, sizeof buf, ",\n \"cursor\": {\"row\": %d, \"col\": %d, \"visible\": %s}}",
           grid.cursor_row, grid.cursor_col, grid.cursor_visible ? "true" : "false");
  return out + buf;
}

void parse_args(Run& run, int argc, char** argv) {
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--") {
      i++;
      break;
    } else if (a == "--size") {
      if (sscanf(value(), "%dx%d", &run.cols, &run.rows) != 2 || run.cols < 2 || run.rows < 2)
        usage("--size wants COLSxROWS");
    } else if (a == "--prefill") {
      run.prefill = atoi(value());
    } else if (a == "--timeout") {
      run.timeout_s = atof(value());
    } else if (a == "--out") {
      run.out_path = value();
    } else if (a == "--raw") {
      run.raw_path = value();
    } else if (a == "--latin1") {
      run.latin1 = true;
    } else if (a == "--snapshot-when") {
      Snapshot snap;
      snap.label = value();
      snap.text = decode_utf8(snap.label);
      run.snapshots.push_back(snap);
    } else if (a == "--key-when" || a == "--key-after" || a == "--signal-when") {
      Step step;
      step.label = value();
      std::string text, v;
      split_trigger(step.label.c_str(), text, v);
      if (a == "--key-when") {
        step.kind = Step::KEY_WHEN;
        step.text = decode_utf8(text);
        step.keys = parse_keys(v);
      } else if (a == "--key-after") {
        step.kind = Step::KEY_AFTER;
        step.after_ms = atoll(text.c_str());
        step.keys = parse_keys(v);
      } else {
        step.kind = Step::SIGNAL_WHEN;
        step.text = decode_utf8(text);
        step.signal_number = atoi(v.c_str());
      }
      run.steps.push_back(step);
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  for (; i < argc; i++) run.command.push_back(argv[i]);
  if (run.command.empty()) usage("no command given");
  run.command.push_back(nullptr);
}

void start_child(Run& run) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(run.rows);
  ws.ws_col = static_cast<unsigned short>(run.cols);
  pid_t pid = forkpty(&run.master, nullptr, nullptr, &ws);
  if (pid < 0) {
    perror("vterm_run: forkpty");
    exit(1);
  }
  if (pid == 0) {
    for (int k = 1; k <= run.prefill; k++) {
      char line[32];
      int n = snprintf(line, sizeof line, "prefill %d\r\n", k);
      if (write(1, line, static_cast<size_t>(n)) < 0) _exit(126);
    }
    signal(SIGPIPE, SIG_DFL);
    execvp(run.command[0], run.command.data());
    fprintf(stderr, "vterm_run: cannot run %s: %s\r\n", run.command[0], strerror(errno));
    _exit(127);
  }
  run.child = pid;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  parse_args(run, argc, argv);
  signal(SIGPIPE, SIG_IGN);
  if (!run.raw_path.empty()) run.raw = fopen(run.raw_path.c_str(), "wb");

  run.row_cache.assign(run.rows, std::u32string());
  run.row_dirty.assign(run.rows, true);
  run.vt = vterm_new(run.rows, run.cols);
  vterm_set_utf8(run.vt, 1);
  vterm_output_set_callback(run.vt, on_output, &run);
  run.screen = vterm_obtain_screen(run.vt);
  VTermScreenCallbacks callbacks{};
  callbacks.damage = on_damage;
  callbacks.settermprop = on_settermprop;
  callbacks.bell = on_bell;
  vterm_screen_set_callbacks(run.screen, &callbacks, &run);
  vterm_screen_enable_altscreen(run.screen, 1);
  vterm_screen_reset(run.screen, 1);

  run.start_ms = now_ms();
  run.last_step_ms = run.start_ms;
  start_child(run);

  const int64_t deadline_ms = run.start_ms + static_cast<int64_t>(run.timeout_s * 1000);
  constexpr int64_t DRAIN_MS = 2000;  // output still held by the command's children
  bool eof = false, reaped = false, timed_out = false;
  int64_t reaped_ms = 0;
  int status = 0;
  char buf[4096];
  while (!(reaped && (eof || now_ms() > reaped_ms + DRAIN_MS))) {
    int64_t wake = reaped ? reaped_ms + DRAIN_MS : deadline_ms;
    if (!reaped) wake = std::min(wake, now_ms() + 20);  // the child's end is polled
    if (run.next_step < run.steps.size() && run.steps[run.next_step].kind == Step::KEY_AFTER)
      wake = std::min(wake, run.last_step_ms + run.steps[run.next_step].after_ms);
    int timeout = static_cast<int>(std::max<int64_t>(0, wake - now_ms()));
    pollfd pfd{run.master, POLLIN, 0};
    int ready = eof ? poll(nullptr, 0, timeout) : poll(&pfd, 1, timeout);
    if (ready > 0 && !eof) {
      ssize_t n = read(run.master, buf, sizeof buf);
      if (n > 0) {
        feed(run, buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        eof = true;  // EIO: every holder of the terminal has gone
      }
    }
    fire_timed_steps(run);
    if (!reaped) {
      pid_t done = waitpid(run.child, &status, WNOHANG);
      if (done == run.child) {
        reaped = true;
        reaped_ms = now_ms();
      }
    }
    if (!reaped && now_ms() > deadline_ms) {
      timed_out = true;
      kill(-run.child, SIGKILL);
      kill(run.child, SIGKILL);
      waitpid(run.child, &status, 0);
      reaped = true;
      reaped_ms = now_ms();
    }
  }
  vterm_screen_flush_damage(run.screen);

  Grid final_grid = take_grid(run);
  Probe probe = probe_modes(run);

  std::string out = "{\"cols\": " + std::to_string(run.cols) +
                    ", \"rows\": " + std::to_string(run.rows) + ",\n\"exit\": {";
  if (WIFEXITED(status)) {
    out += "\"status\": " + std::to_string(WEXITSTATUS(status)) + ", \"signal\": null";
  } else {
    out += "\"status\": null, \"signal\": " + std::to_string(WTERMSIG(status));
  }
  out += std::string(", \"timed_out\": ") + (timed_out ? "true" : "false") + "},\n";
  out += "\"output_bytes\": " + std::to_string(run.output_bytes) + ",\n";
  out += "\"bells\": " + std::to_string(run.bells) + ",\n";
  out += "\"bell_text\": " + (run.bell_seen ? json_rows(run.bell_screen) : "null") + ",\n";
  out += std::string("\"probe\": {\"autowrap\": ") + (probe.autowrap ? "true" : "false") +
         ", \"scroll_region_whole\": " + (probe.scroll_region_whole ? "true" : "false") +
         ", \"pen_default\": " + (probe.pen_default ? "true" : "false") + ", \"scroll_region\": [" +
         std::to_string(probe.region_top) + ", " + std::to_string(probe.region_bottom) + "]},\n";
  out += "\"steps\": [";
  for (size_t i = 0; i < run.steps.size(); i++) {
    const Step& s = run.steps[i];
    out += (i ? ",\n" : "\n") + std::string("{\"step\": ") + json_string(s.label) +
           ", \"fired\": " + (s.fired ? "true" : "false") +
           ", \"at_ms\": " + std::to_string(s.fired_ms) +
           ", \"text\": " + (s.fired ? json_rows(s.screen) : "null") + "}";
  }
  out += "],\n\"snapshots\": [";
  for (size_t i = 0; i < run.snapshots.size(); i++) {
    const Snapshot& s = run.snapshots[i];
    out += (i ? ",\n" : "\n") + std::string("{\"when\": ") + json_string(s.label) +
           ", \"taken\": " + (s.taken ? "true" : "false") +
           ", \"screen\": " + (s.taken ? json_grid(s.grid) : "null") + "}";
  }
  out += "],\n\"screen\": " + json_grid(final_grid) + "}\n";

  FILE* f = run.out_path.empty() ? stdout : fopen(run.out_path.c_str(), "w");
  if (!f) {
    perror("vterm_run: --out");
    return 1;
  }
  fwrite(out.data(), 1, out.size(), f);
  if (f != stdout) fclose(f);
  if (run.raw) fclose(run.raw);
  vterm_free(run.vt);
  return 0;
}

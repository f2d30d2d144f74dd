// What the tests of the terminal display share: a libvterm emulator that the
// display's bytes are fed to, a display whose bytes are captured, and the
// console's host with standard output on the terminal.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/posix/terminal_display.h"

namespace terminal_fixture {

// The PC's 16 colours as the VGA palette shows them, and the ANSI colour of
// each of the 8 base colours (ANSI numbers red, green, blue from bit 0, the
// PC blue, green, red). A model of their own, written apart from the
// terminal display's (posix/display.cc) so that a slip there shows: the two
// change together, with the console fuzzer's and the harness's
// (tests/e2e/harness.py) copies.
constexpr std::array<std::array<uint8_t, 3>, 16> VGA = {{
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
constexpr uint8_t ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The emulator, tracking whether the cursor is shown.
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
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  void feed(const std::string& bytes) {
    if (!bytes.empty()) vterm_input_write(vt, bytes.data(), bytes.size());
  }
  VTermScreenCell cell(int row, int column) {
    VTermScreenCell c;
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
  uint32_t character(int row, int column) {
    uint32_t ch = cell(row, column).chars[0];
    return ch == 0 ? ' ' : ch;  // a cell never written holds no character
  }
  // The row as ASCII, "?" for any other character.
  std::string row_text(int row) {
    std::string s;
    for (int c = 1; c <= columns; c++) {
      uint32_t ch = character(row, c);
      s += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return s;
  }
  VTermPos cursor() {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos;
  }
  int rows, columns;
  VTerm* vt;
  VTermScreen* screen;
  VTermScreenCallbacks callbacks{};
  bool cursor_visible = true;
};

// A display made on a pseudo-terminal of the given size (0 x 0: none, a
// pipe), whose descriptor is then pointed at a pipe, so that everything it
// writes can be read back.
struct CapturedDisplay {
  CapturedDisplay(const platform::TerminalEntry& entry, platform::ColourMode mode, int rows = 0,
                  int columns = 0) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_fd = fds[0];
    write_fd = fds[1];
    fcntl(read_fd, F_SETFL, O_NONBLOCK);
    fcntl(write_fd, F_SETPIPE_SZ, 1 << 20);
    if (rows > 0) {
      int master, slave;
      EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
      EXPECT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
      display = platform::terminal_display(slave, entry, mode);
      EXPECT_EQ(dup2(write_fd, slave), slave);
      close(write_fd);
      write_fd = slave;
      close(master);
    } else {
      display = platform::terminal_display(write_fd, entry, mode);
    }
  }
  ~CapturedDisplay() {
    display.reset();
    close(read_fd);
    close(write_fd);
  }
  CapturedDisplay(const CapturedDisplay&) = delete;
  CapturedDisplay& operator=(const CapturedDisplay&) = delete;
  // What the display has written since the last drain.
  std::string drain() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(read_fd, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  int read_fd, write_fd;
  std::unique_ptr<platform::Display> display;
};

// The console's host: standard output is the terminal; the bell is kept.
struct TerminalHost final : platform::Host {
  std::string command_tail() override { return ""; }
  std::vector<std::string> typed_columns() override { return {}; }
  bool stdout_is_console() override { return true; }
  bool stdin_is_console() override { return true; }
  int write_stdout(const uint8_t* bytes, size_t count) override {
    out.append(reinterpret_cast<const char*>(bytes), count);
    return 0;
  }
  int write_printer(const uint8_t*, size_t) override { return 0; }
  int close_printer() override { return 0; }
  std::vector<std::string> environment() override { return {}; }
  int run_interpreter(const std::string&, const std::string&) override { return 0; }
  std::string code_location(const void*) override { return "0000:0000"; }
  std::string out;
};

}  // namespace terminal_fixture

// console_bench: what the console's writes cost on a terminal display, and
// how many bytes reach the terminal, for the kinds of text the run writes.
// Output goes to an unlinked temporary file, whose growth gives the bytes;
// the figures are printed, nothing is asserted.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/terminal_display.h"
#include "screen/text_console.h"

namespace {

// Both console queries answer true, so open_console takes the screen route and text goes through
// the display under test. The writers drop their bytes and return 0.
struct QuietHost final : platform::Host {
  std::string command_tail() override { return ""; }
  std::vector<std::string> typed_columns() override { return {}; }
  bool stdout_is_console() override { return true; }
  bool stdin_is_console() override { return true; }
  int write_stdout(const uint8_t*, size_t) override { return 0; }
  int write_printer(const uint8_t*, size_t) override { return 0; }
  int close_printer() override { return 0; }
  std::vector<std::string> environment() override { return {}; }
  int run_interpreter(const std::string&, const std::string&) override { return 0; }
  std::string code_location(const void*) override { return "0000:0000"; }
};

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Kind {
  const char* name;
  void (*write)();
};

void schedule_line() {
  locate(5, 15);
  put_text(" EL PROGRAMA ");
  put_text("MENU.BAT    ");
  put_line(" SE EJECUTA EN EL HORARIO");
}

// Calls made before the cursor reaches the end of the scroll area do not scroll; over 2000 rounds
// they hardly weigh.
void scrolling_lines() { put_line("Una l\xA1nea que hace subir la pantalla"); }

void control_codes() {
  locate(12, 1);
  // The literal is split after \x1f because a hex escape takes every hex digit that follows and
  // would swallow the B.
  put_text(
      "\tA\x1c\x1d\x1e\x1f"
      "B\tC");
}

// Colours 14 on 1 give attribute 1 * 16 + 14 = 30.
void whole_screen() {
  set_colour(14, 1);
  clear_screen();
  for (int row = 1; row <= 24; row++) {
    locate(row, 1);
    put_text(std::string(80, '\xB1'));
  }
}

}  // namespace

int main() {
  char path[] = "/tmp/console_bench.XXXXXX";
  int out_fd = mkstemp(path);
  if (out_fd < 0) return 1;
  // The open descriptor keeps the file alive without its name, so nothing stays in /tmp however
  // the program ends.
  unlink(path);
  const Kind kinds[] = {
      {"schedule line (3 texts, 1 line end)", schedule_line},
      {"line end that scrolls", scrolling_lines},
      {"text with control codes", control_codes},
      {"whole screen repainted (clear + 24 rows)", whole_screen},
  };
  for (platform::ColourMode mode :
       {platform::ColourMode::ansi16, platform::ColourMode::truecolor}) {
    auto display =
        platform::terminal_display(out_fd, platform::terminal_entry("xterm-256color"), mode);
    QuietHost host;
    platform::Machine machine{nullptr, display.get(), nullptr, nullptr, &host};
    platform::set_machine(&machine);
    std::printf("%s colours\n", mode == platform::ColourMode::truecolor ? "24-bit" : "16");
    for (const Kind& kind : kinds) {
      open_console();
      // One write ahead of the readings keeps the cost of a first write after open_console out of
      // the figures.
      put_text("");
      constexpr int ROUNDS = 2000;
      // The display writes through this same descriptor, so its offset grows by the bytes sent.
      // Both offset readings lie outside the timed span.
      const off_t bytes_before = lseek(out_fd, 0, SEEK_CUR);
      const double start = now_s();
      for (int i = 0; i < ROUNDS; i++) kind.write();
      const double seconds = now_s() - start;
      const double bytes = static_cast<double>(lseek(out_fd, 0, SEEK_CUR) - bytes_before);
      std::printf("  %-44s %8.2f us %8.0f bytes per call\n", kind.name, seconds * 1e6 / ROUNDS,
                  bytes / ROUNDS);
    }
    // The machine, display and host are locals of this loop body, so the global pointer is cleared
    // before they are destroyed.
    platform::set_machine(nullptr);
  }
  close(out_fd);
  return 0;
}

// What a check point costs when nothing is pending: check_break on the
// POSIX keyboard, with standard input as it is (a terminal when run from
// one: one non-blocking read a call) and with no terminal (a flag test).
// Prints figures only.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "launch/break_keys.h"
#include "launch/run_end.h"
#include "platform/posix/posix.h"
#include "platform/posix/terminal.h"

namespace {

constexpr int CALLS = 200'000;

double ns_per_call() {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < CALLS; i++) check_break();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / CALLS;
}

void measure(const char* what) {
  // The keys of standard input, with no terminal to draw on.
  static platform::Terminal terminal(-1);
  platform::Keyboard* keyboard = platform::posix_keyboard(&terminal, nullptr);
  platform::Machine machine{nullptr, nullptr, keyboard, nullptr, nullptr};
  platform::set_machine(&machine);
  keyboard->start_run();
  check_break();  // installs the hook
  const double cost = ns_per_call();
  keyboard->end_run();
  std::printf("check_break, %-28s %8.1f ns a call\n", what, cost);
}

}  // namespace

int main() {
  measure(isatty(STDIN_FILENO) ? "standard input a terminal:" : "standard input as given:");
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
    measure("no terminal:");
  }
  return 0;
}

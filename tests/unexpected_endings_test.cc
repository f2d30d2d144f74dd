// Exceptions the run does not raise itself, met anywhere in a whole run on
// the in-memory machine: each ends as the nearest error, with its report,
// the closing prompt and the whole end sequence, and the run's status 0.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "horalux.h"
#include "memory/memory_machine.h"

namespace {

using Thrower = std::function<void()>;

void no_memory() { throw std::bad_alloc(); }
// What std::thread throws when the system refuses a thread.
void no_thread() {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "thread");
}
void no_memory_from_the_system() {
  throw std::system_error(ENOMEM, std::generic_category(), "mmap");
}
void refused() { throw std::system_error(EPERM, std::generic_category(), "mutex"); }
void out_of_range() { throw std::out_of_range("position"); }

// A speaker that throws at its first tone, as the Windows speaker's
// std::thread does when it starts its player there.
struct ThrowingSpeaker : memory::MemorySpeaker {
  using MemorySpeaker::MemorySpeaker;
  void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) override {
    if (sounds.empty() && thrower) thrower();
    MemorySpeaker::sound(epoch_ns, start_period, divisor, periods);
  }
  Thrower thrower;
};

// horalux 08:00:00 11:00:00 go, inside the window at 09:00.
struct InsideRun {
  explicit InsideRun(bool on_terminal) {
    m.machine.speaker = &speaker;
    m.host.stdout_console = on_terminal;
    m.host.stdin_console = on_terminal;
    m.host.set_arguments({"08:00:00", "11:00:00", "go"});
    m.clock.set_time(9, 0, 0);
    // The machine was installed before the speaker was swapped in.
    platform::set_machine(&m.machine);
  }
  memory::MemoryMachine m;
  ThrowingSpeaker speaker{m.clock};
};

std::string report(const char* message, int line) {
  const std::string where =
      line > 0 ? "line " + std::to_string(line) + " of " : std::string("No line number in ");
  return std::string("\r\n") + message + " in " + where +
         "module HORALUX  at address 0001:2345\r\n";
}

struct Case {
  const char* name;
  Thrower thrower;
  bool at_first_tone;  // else while the command runs
  const char* message;
  int line;  // 0: before line 10, as the sweep is
};

const Case CASES[] = {
    {"memory refused to the command's launch", no_memory, false, "Out of memory", 30},
    {"a thread refused at the first tone", no_thread, true, "Out of memory", 0},
    {"memory refused by the system", no_memory_from_the_system, false, "Out of memory", 30},
    {"a call refused otherwise", refused, true, "Illegal function call", 0},
    {"any other exception", out_of_range, false, "Illegal function call", 30},
};

void arm(InsideRun& run, const Case& c) {
  if (c.at_first_tone) {
    run.speaker.thrower = c.thrower;
  } else {
    run.m.host.while_running = c.thrower;
  }
}

TEST(UnexpectedEndings, ReportedAsTheNearestError) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    InsideRun run(false);
    arm(run, c);
    EXPECT_EQ(run_horalux(), 0);
    const std::string& out = run.m.host.out;
    const std::string expected = report(c.message, c.line);
    ASSERT_GE(out.size(), expected.size()) << out;
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
    EXPECT_TRUE(run.m.keyboard.ended);
    EXPECT_TRUE(run.m.display.closed || !run.m.display.drawing);
  }
}

// On the terminal: the report, then the closing prompt and its key, then the
// end sequence whole.
TEST(UnexpectedEndings, TheEndSequenceWhole) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    InsideRun run(true);
    arm(run, c);
    EXPECT_EQ(run_horalux(), 0);
    EXPECT_EQ(run.m.keyboard.keys_read, 1);
    EXPECT_TRUE(run.m.keyboard.ended);
    EXPECT_TRUE(run.m.display.closed);
    EXPECT_TRUE(run.m.host.printer_closed);
    EXPECT_GT(run.speaker.releases, 0);
    bool shown = false;
    for (int row = 1; row <= run.m.display.height(); row++) {
      shown = shown || run.m.display.row_text(row).find(c.message) != std::string::npos;
    }
    EXPECT_TRUE(shown);
  }
}

// Memory refused while the report itself is made: the end goes on with the
// items not yet begun, and the run still ends with status 0.
TEST(UnexpectedEndings, OneMetDuringTheEndOnlyFinishesIt) {
  InsideRun run(true);
  run.m.host.while_running = out_of_range;
  run.m.keyboard.while_reading_key = no_memory;
  EXPECT_EQ(run_horalux(), 0);
  EXPECT_EQ(run.m.keyboard.keys_read, 1);
  EXPECT_TRUE(run.m.display.closed);
  EXPECT_TRUE(run.m.keyboard.ended);
}

}  // namespace

// The endings of the run, the error report and the keyboard requests, on the
// in-memory machine.
#include "launch/run_end.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launch/break_keys.h"
#include "memory/memory_machine.h"
#include "memory/running_machine.h"
#include "screen/text_console.h"

namespace {

using platform::Key;

constexpr int64_t SECOND_NS = 1'000'000'000;

// Start-up and console as the run has them, then body; true when the body
// ended the run.
bool run_ends(memory::MemoryMachine& m, const std::function<void()>& body) {
  (void)m;
  start_up();
  open_console();
  return ends_run(body);
}

// The text of a screen row without the blanks and the dots (what the shell
// left) after it.
std::string shown(memory::MemoryMachine& m, int row) {
  std::string text = m.display.row_text(row);
  text.erase(text.find_last_not_of(" .") + 1);
  return text;
}

TEST(RunEnd, ErrorMessages) {
  struct Case {
    int number;
    const char* message;
  };
  const Case cases[] = {
      {5, "Illegal function call"}, {6, "Overflow"},           {7, "Out of memory"},
      {13, "Type mismatch"},        {24, "Device timeout"},    {25, "Device fault"},
      {27, "Out of paper"},         {57, "Device I/O error"},  {68, "Device unavailable"},
      {70, "Permission denied"},    {71, "Disk not ready"},    {72, "Disk-media error"},
      {1, "Unprintable error"},     {14, "Unprintable error"}, {69, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(error_message(c.number), c.message) << "error " << c.number;
  }
}

// The location both hosts report: the offset's high and low 16 bits.
TEST(RunEnd, CodeLocationText) {
  struct Case {
    uint64_t offset;
    const char* text;
  };
  const Case cases[] = {
      {0, "0000:0000"},
      {0x12345, "0001:2345"},
      {0xABCDEF01, "ABCD:EF01"},
      {0x1FFFF0000, "FFFF:0000"},  // what lies above 32 bits is not shown
  };
  for (const Case& c : cases) EXPECT_EQ(platform::code_location_text(c.offset), c.text);
}

// Standard output redirected: the report's bytes exactly, and no prompt.
TEST(RunEnd, ReportOnStandardOutputNamesTheLine) {
  struct Case {
    int line;
    int error;
    const char* bytes;
  };
  const Case cases[] = {
      // Before line 10 there is no number to name.
      {0, 13, "\r\nType mismatch in No line number in module HORALUX  at address 0001:2345\r\n"},
      {10, 57, "\r\nDevice I/O error in line 10 of module HORALUX  at address 0001:2345\r\n"},
      {20, 68, "\r\nDevice unavailable in line 20 of module HORALUX  at address 0001:2345\r\n"},
      {30, 5, "\r\nIllegal function call in line 30 of module HORALUX  at address 0001:2345\r\n"},
      {30, 99, "\r\nUnprintable error in line 30 of module HORALUX  at address 0001:2345\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    memory::MemoryMachine m;
    m.host.stdout_console = false;
    EXPECT_TRUE(run_ends(m, [&] {
      begin_line(c.line);
      fatal_error(c.error);
    }));
    EXPECT_EQ(m.host.out, c.bytes);
    EXPECT_EQ(m.keyboard.keys_read, 0);
  }
}

TEST(RunEnd, StartUpReportsHaveNoLocationAndNoPrompt) {
  struct Case {
    StartUpFailure failure;
    const char* bytes;
  };
  const Case cases[] = {
      {StartUpFailure::dos_version, "\r\nRequires DOS 2.10 or later\r\n"},
      {StartUpFailure::memory_arena, "\r\nDOS memory-arena error\r\n"},
      {StartUpFailure::far_heap, "\r\nFar heap corrupt\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    memory::MemoryMachine stream;
    stream.host.stdout_console = false;
    EXPECT_TRUE(run_ends(stream, [&] { start_up_failure(c.failure); }));
    EXPECT_EQ(stream.host.out, c.bytes);

    memory::MemoryMachine screen;
    EXPECT_TRUE(run_ends(screen, [&] { start_up_failure(c.failure); }));
    EXPECT_EQ(screen.keyboard.keys_read, 0);
  }
}

// Every ending puts the machine back and never returns; only a break or an
// error report asks for a key, and only with both standard streams on the
// terminal.
TEST(RunEnd, EndingsAndTheClosingPrompt) {
  struct Case {
    const char* name;
    std::function<void(memory::MemoryMachine&)> ending;
    bool prompt;
  };
  const Case endings[] = {
      {"end without prompt", [](memory::MemoryMachine&) { end_without_prompt(); }, false},
      {"error", [](memory::MemoryMachine&) { fatal_error(13); }, true},
      {"break",
       [](memory::MemoryMachine& m) {
         m.keyboard.press(Key::break_key);
         check_break();
       },
       true},
      {"end request at a check",
       [](memory::MemoryMachine& m) {
         m.keyboard.end_request_at_ns = m.clock.now_ns;
         check_break();
       },
       false},
      {"end request in a wait",
       [](memory::MemoryMachine& m) {
         m.keyboard.end_request_at_ns = m.clock.now_ns + SECOND_NS;
         wait_for_event(m.clock.now_ns + 2 * SECOND_NS);
       },
       false},
      {"start-up failure",
       [](memory::MemoryMachine&) { start_up_failure(StartUpFailure::far_heap); }, false},
  };
  struct Streams {
    bool stdout_console, stdin_console;
    bool places_cells = true;  // false: a terminal without cursor addressing
  };
  const Streams streams[] = {
      {true, true}, {true, false}, {false, true}, {false, false}, {true, true, false}};
  for (const Case& c : endings) {
    for (const Streams& s : streams) {
      SCOPED_TRACE(std::string(c.name) + (s.stdout_console ? " stdout" : " -") +
                   (s.stdin_console ? " stdin" : " -") + (s.places_cells ? "" : " stream"));
      memory::MemoryMachine m;
      m.host.stdout_console = s.stdout_console;
      m.host.stdin_console = s.stdin_console;
      m.display.places = s.places_cells;
      EXPECT_TRUE(run_ends(m, [&] { c.ending(m); }));
      const bool prompt = c.prompt && s.stdout_console && s.stdin_console;
      EXPECT_EQ(m.keyboard.keys_read, prompt ? 1 : 0);
      EXPECT_EQ(m.host.out.find("Hit any key"), std::string::npos);
      if (!s.places_cells) {
        EXPECT_EQ(m.display.stream.find("Hit any key") != std::string::npos, prompt);
      }
      EXPECT_TRUE(m.keyboard.ended);
      EXPECT_TRUE(m.host.printer_closed);
      EXPECT_FALSE(m.speaker.silences.empty());
    }
  }
}

// After a break the screen shows "*Break*" where the cursor stood and the
// prompt on the next row; the prompt drops the keys typed before it and
// waits for one more.
TEST(RunEnd, BreakOnTheScreenThenPrompt) {
  memory::MemoryMachine m;
  m.display.report_row = 7;
  const int64_t t0 = m.clock.now_ns;
  EXPECT_TRUE(run_ends(m, [&] {
    locate(8, 1);
    m.keyboard.press(Key::break_key);
    m.keyboard.press(Key::other, t0 + 5 * SECOND_NS);
    check_break();
  }));
  EXPECT_EQ(shown(m, 8), "*Break*");
  EXPECT_EQ(shown(m, 9), "Hit any key to return to system");
  EXPECT_EQ(m.keyboard.keys_read, 1);
  EXPECT_GE(m.clock.now_ns, t0 + 5 * SECOND_NS);
  EXPECT_TRUE(m.keyboard.presses.empty());
  EXPECT_EQ(m.host.out, "");
}

TEST(RunEnd, BreakOnStandardOutputHasNoLineEnds) {
  memory::MemoryMachine m;
  m.host.stdout_console = false;
  EXPECT_TRUE(run_ends(m, [&] {
    m.keyboard.press(Key::break_key);
    check_break();
  }));
  EXPECT_EQ(m.host.out, "*Break*");
  EXPECT_GE(m.keyboard.flushes, 1);
}

// Requests waiting together are taken printer echo first, then pause, then
// break; a request raised twice before a check counts once.
TEST(RunEnd, RequestsAreTakenInOrder) {
  struct Case {
    const char* name;
    std::vector<Key> keys;  // pressed together before one check
    bool breaks;
    bool echo_after;
    bool printed_break;  // "*Break*" went to the printer too
  };
  const Case cases[] = {
      {"nothing", {}, false, false, false},
      {"other key", {Key::other}, false, false, false},
      {"echo", {Key::echo_key}, false, true, false},
      {"echo twice", {Key::echo_key, Key::echo_key}, false, true, false},
      {"break", {Key::break_key}, true, false, false},
      {"break then echo", {Key::break_key, Key::echo_key}, true, true, true},
      {"pause then break", {Key::pause_key, Key::break_key}, true, false, false},
      {"break then pause", {Key::break_key, Key::pause_key}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory::MemoryMachine m;
    bool echo_after = false;
    const bool ended = run_ends(m, [&] {
      for (Key k : c.keys) m.keyboard.press(k);
      check_break();
      echo_after = printer_echo_on();
    });
    EXPECT_EQ(ended, c.breaks);
    if (!c.breaks) {
      EXPECT_EQ(echo_after, c.echo_after);
    }
    EXPECT_EQ(m.host.printed.find("*Break*") != std::string::npos, c.printed_break)
        << m.host.printed;
  }
}

// A pause halts the run inside the check until a key ends it; the pause key
// again does not, and the key that ends it is swallowed. A break key while
// paused only ends the pause.
TEST(RunEnd, PauseHaltsUntilAKey) {
  struct Case {
    const char* name;
    Key again;   // pressed 1 s into the pause
    Key ending;  // pressed 2 s into the pause
    int64_t ends_at_s;
  };
  const Case cases[] = {
      {"pause again, then a key", Key::pause_key, Key::other, 2},
      {"a key at once", Key::other, Key::other, 1},
      {"break ends the pause", Key::break_key, Key::other, 1},
      {"echo does not end it", Key::echo_key, Key::other, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory::MemoryMachine m;
    const int64_t t0 = m.clock.now_ns;
    bool echo_after = false;
    EXPECT_FALSE(run_ends(m, [&] {
      m.keyboard.press(Key::other);  // typed before: type-ahead
      m.keyboard.press(Key::pause_key);
      m.keyboard.press(c.again, t0 + SECOND_NS);
      m.keyboard.press(c.ending, t0 + 2 * SECOND_NS);
      check_break();
      EXPECT_EQ(m.clock.now_ns, t0 + c.ends_at_s * SECOND_NS);
      m.clock.now_ns = t0 + 3 * SECOND_NS;
      check_break();  // whatever is left after the pause
      echo_after = printer_echo_on();
    }));
    EXPECT_EQ(m.keyboard.kept.size(), c.ends_at_s == 1 ? 2u : 1u) << "type-ahead kept";
    EXPECT_EQ(echo_after, c.again == Key::echo_key);
  }
}

// Keys handed over together before a check, as a console gives the keys
// it held a while in one read: each means what it would a moment after
// the one before it. The key after the pause key ends the pause and is
// swallowed; a pause key after that pauses again, until a key a second
// later.
TEST(RunEnd, KeysReadTogetherKeepTheirOrder) {
  struct Case {
    const char* name;
    std::vector<Key> together;
    int64_t ends_at_s;  // when the check returns
    size_t kept;        // keys left as type-ahead
  };
  const Case cases[] = {
      {"a pause and the key after it", {Key::pause_key, Key::other}, 0, 0},
      {"a key before the pause is kept", {Key::other, Key::pause_key, Key::other}, 0, 1},
      {"the pause key twice, then a key", {Key::pause_key, Key::pause_key, Key::other}, 0, 0},
      {"paused again after the key", {Key::pause_key, Key::other, Key::pause_key}, 1, 0},
      {"a pause alone", {Key::pause_key}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory::MemoryMachine m;
    const int64_t t0 = m.clock.now_ns;
    EXPECT_FALSE(run_ends(m, [&] {
      for (Key k : c.together) m.keyboard.press(k);
      m.keyboard.press(Key::other, t0 + SECOND_NS);
      check_break();
      EXPECT_EQ(m.clock.now_ns, t0 + c.ends_at_s * SECOND_NS);
    }));
    EXPECT_EQ(m.keyboard.kept.size(), c.kept);
  }
}

TEST(RunEnd, EndRequestDuringAPauseEndsWithoutPrompt) {
  memory::MemoryMachine m;
  EXPECT_TRUE(run_ends(m, [&] {
    m.keyboard.press(Key::pause_key);
    m.keyboard.end_request_at_ns = m.clock.now_ns + SECOND_NS;
    check_break();
  }));
  EXPECT_EQ(m.keyboard.keys_read, 0);
  EXPECT_TRUE(m.keyboard.ended);
}

// The printer echo: a failing printer reports its error once; the failures
// met while the report itself is echoed are ignored.
TEST(RunEnd, PrinterFailureIsReportedOnce) {
  memory::MemoryMachine m;
  m.host.printer_error = 68;
  EXPECT_TRUE(run_ends(m, [&] {
    begin_line(10);
    locate(10, 1);
    m.keyboard.press(Key::echo_key);
    check_break();
    put_text("12:00:00");
  }));
  EXPECT_EQ(shown(m, 10), "12:00:00");
  EXPECT_EQ(shown(m, 11), "Device unavailable in line 10 of module HORALUX  at address 0001:2345");
  EXPECT_EQ(shown(m, 13), "Hit any key to return to system");
  EXPECT_EQ(m.keyboard.keys_read, 1);
}

TEST(RunEnd, PrinterEchoCopiesTheScreen) {
  memory::MemoryMachine m;
  EXPECT_FALSE(run_ends(m, [&] {
    m.keyboard.press(Key::echo_key);
    check_break();
    put_text("ab");
    m.keyboard.press(Key::echo_key);
    check_break();
    put_text("cd");
  }));
  EXPECT_EQ(m.host.printed, "ab");
}

// The print job ends before the closing prompt. A printer that fails then is
// reported once, on the screen, with the closing prompt after it (none in an
// ending by signal); what the end writes from then on is not printed.
TEST(RunEnd, PrinterThatFailsAtTheEndIsReported) {
  struct Case {
    const char* name;
    std::function<void(memory::MemoryMachine&)> ending;
    int close_error;
    int reports;  // "Device I/O error" lines on the screen
    bool prompt;
  };
  const Case cases[] = {
      {"normal end, printer fine", [](memory::MemoryMachine&) { end_without_prompt(); }, 0, 0,
       false},
      {"normal end", [](memory::MemoryMachine&) { end_without_prompt(); }, 57, 1, true},
      {"break",
       [](memory::MemoryMachine& m) {
         m.keyboard.press(Key::break_key);
         check_break();
       },
       57, 1, true},
      {"end signal",
       [](memory::MemoryMachine& m) {
         m.keyboard.end_request_at_ns = m.clock.now_ns;
         check_break();
       },
       57, 1, false},
      {"printer already reported", [](memory::MemoryMachine&) { device_error(57); }, 57, 1, true},
      {"other error already reported", [](memory::MemoryMachine&) { fatal_error(13); }, 57, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory::MemoryMachine m;
    m.host.close_error = c.close_error;
    bool closed_before_prompt = false;
    m.keyboard.while_reading_key = [&] { closed_before_prompt = m.host.printer_closed; };
    EXPECT_TRUE(run_ends(m, [&] {
      begin_line(20);
      locate(17, 1);
      m.keyboard.press(Key::echo_key);
      check_break();
      put_text("Abortando");
      c.ending(m);
    }));
    int reports = 0;
    int report_row = 0;
    for (int row = 1; row <= 25; row++) {
      if (shown(m, row).rfind("Device I/O error", 0) == 0) {
        reports++;
        report_row = row;
      }
    }
    EXPECT_EQ(reports, c.reports);
    if (reports == 1) {
      EXPECT_EQ(shown(m, report_row),
                "Device I/O error in line 20 of module HORALUX  at address 0001:2345");
      if (c.prompt) {
        EXPECT_EQ(shown(m, report_row + 2), "Hit any key to return to system");
      }
    }
    EXPECT_EQ(m.keyboard.keys_read, c.prompt ? 1 : 0);
    if (c.prompt) {
      EXPECT_TRUE(closed_before_prompt);
    }
    EXPECT_TRUE(m.host.printer_closed);
    // A report made before the end is printed as all the run writes; the
    // one made at the end of the print job is not, nor the prompt.
    const bool reported_before = std::string(c.name).find("already") != std::string::npos;
    EXPECT_EQ(m.host.printed.find("Device I/O") != std::string::npos,
              reported_before && c.reports == 1)
        << m.host.printed;
    EXPECT_EQ(m.host.printed.find("Hit any key"), std::string::npos) << m.host.printed;
    EXPECT_EQ(m.host.printed.substr(0, 9), "Abortando");
  }
}

// An error raised inside the end sequence finishes the ending under way: no
// second report, every item once.
TEST(RunEnd, ErrorDuringTheEndSequenceDoesNotLoop) {
  memory::MemoryMachine m;
  m.host.stdout_console = true;
  int errors_raised = 0;
  m.keyboard.while_reading_key = [&] {
    errors_raised++;
    fatal_error(5);
  };
  EXPECT_TRUE(run_ends(m, [&] { fatal_error(13); }));
  EXPECT_EQ(errors_raised, 1);
  EXPECT_EQ(m.keyboard.keys_read, 1);
  EXPECT_TRUE(m.keyboard.ended);
  EXPECT_TRUE(m.host.printer_closed);
  for (int row = 1; row <= 25; row++) {
    EXPECT_EQ(shown(m, row).find("Illegal function call"), std::string::npos) << "row " << row;
  }
}

// Runs follow each other in one process: each starts afresh, even after one
// that ended in the middle of a pause.
TEST(RunEnd, StartUpResetsTheRun) {
  memory::MemoryMachine m;
  EXPECT_TRUE(run_ends(m, [&] {
    begin_line(30);
    m.keyboard.press(Key::echo_key);
    m.keyboard.press(Key::pause_key);
    m.keyboard.end_request_at_ns = m.clock.now_ns + SECOND_NS;
    check_break();
  }));
  memory::MemoryMachine fresh;
  fresh.host.stdout_console = false;
  EXPECT_TRUE(run_ends(fresh, [&] {
    EXPECT_EQ(current_line(), 0);
    EXPECT_FALSE(printer_echo_on());
    fresh.keyboard.press(Key::other);
    check_break();
    fatal_error(13);
  }));
  EXPECT_TRUE(fresh.keyboard.started);
  EXPECT_EQ(fresh.keyboard.kept.size(), 1u);
  EXPECT_EQ(fresh.host.out.substr(0, 15), "\r\nType mismatch");
}

}  // namespace

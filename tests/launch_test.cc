// The launch of the schedule's command through the command interpreter, on
// the in-memory machine.
#include "launch/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/run_end.h"
#include "memory/memory_machine.h"
#include "memory/running_machine.h"
#include "screen/text_console.h"

namespace {

// The text goes behind "/C " with its blanks untouched. Empty text gives an empty line without
// "/C", which is how the interpreter is started alone.
TEST(Launch, InterpreterCommandLine) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"", ""},
      {"DIR", "/C DIR"},
      {"   ", "/C    "},
      {" X ", "/C  X "},
      {"MENU.BAT /X", "/C MENU.BAT /X"},
      {std::string(124, 'A'), "/C " + std::string(124, 'A')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interpreter_command_line(c.text), c.line) << "[" << c.text << "]";
  }
  // Three characters of "/C " and three of "DIR": no length byte or terminator is counted in.
  EXPECT_EQ(interpreter_command_line("DIR").size(), 6u);
}

// 125 characters is one more than the longest text in the table above. The refusal has to come
// before the keyboard is handed over and before any interpreter run is recorded.
TEST(Launch, TextTooLongIsIllegalBeforeAnythingElse) {
  // The machine is constructed before start_up because its constructor installs it as the
  // platform's services.
  memory::MemoryMachine m;
  // With standard output not a console, the report is expected as plain bytes in host.out.
  m.host.stdout_console = false;
  start_up();
  open_console();
  begin_line(30);
  EXPECT_TRUE(ends_run([&] { launch_program(std::string(125, 'A'), std::string(125, 'a')); }));
  EXPECT_TRUE(m.host.runs.empty());
  EXPECT_EQ(m.keyboard.hand_overs, 0);
  EXPECT_EQ(m.host.out,
            "\r\nIllegal function call in line 30 of module HORALUX  at address 0001:2345\r\n");
}

// The name must match exactly, in capitals and from the start of the entry, and the value is all
// that follows the first equals sign. /bin/sh stands in only when no entry matches: "COMSPEC="
// matches and gives an empty interpreter.
TEST(Launch, FindInterpreter) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string interpreter;
  };
  const Case cases[] = {
      {"none", {}, "/bin/sh"},
      {"COMSPEC", {"PATH=/bin", "COMSPEC=/usr/bin/dash"}, "/usr/bin/dash"},
      {"the first wins", {"COMSPEC=/a", "COMSPEC=/b"}, "/a"},
      {"small letters", {"comspec=/x"}, "/bin/sh"},
      {"mixed case", {"ComSpec=/x"}, "/bin/sh"},
      {"longer name", {"COMSPECX=/x"}, "/bin/sh"},
      {"not at the start", {" COMSPEC=/x", "XCOMSPEC=/y"}, "/bin/sh"},
      {"no equals sign", {"COMSPEC"}, "/bin/sh"},
      {"empty value", {"COMSPEC="}, ""},
      {"value kept as it stands", {"COMSPEC= my shell =1"}, " my shell =1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_interpreter(c.environment), c.interpreter) << c.name;
  }
}

// The command runs with the keyboard, the console and the tones handed over,
// and everything is taken back after it, whatever its result.
TEST(Launch, HandsOverAndTakesBack) {
  struct Case {
    // What the interpreter run returns. 0 lets the launch return, while 7 and 5 come out as the
    // run-time errors in report.
    int result;
    const char* report;  // nullptr: the launch returns
  };
  const Case cases[] = {
      {0, nullptr},
      {7, "Out of memory in line 30 of module HORALUX  at address 0001:2345"},
      {5, "Illegal function call in line 30 of module HORALUX  at address 0001:2345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("result " + std::to_string(c.result));
    memory::MemoryMachine m;
    m.host.env = {"HOME=/home/x", "COMSPEC=/bin/bash"};
    m.host.run_result = c.result;
    bool handed_over = false;
    // Called from inside run_interpreter, between hand-over and take-back, so the state the
    // command would meet is noted here and checked after the run.
    m.host.while_running = [&] {
      handed_over = m.keyboard.hand_overs == 1 && m.keyboard.take_backs == 0 &&
                    m.display.released && m.display.cursor_visible && !m.speaker.silences.empty();
      m.display.report_row = 25;  // the command left the cursor on the last row
      m.display.report_column = 1;
    };
    start_up();
    open_console();
    bool returned = false;
    // A launch that raises an ending never reaches the last statement, so returned stays false for
    // results 7 and 5.
    ends_run([&] {
      begin_line(30);
      clear_screen();
      put_line("Cargando el programa...");
      // The two texts differ in letter case to show which one is run: the second reaches the
      // interpreter, as "/C bbs.sh".
      launch_program("BBS.SH", "bbs.sh");
      returned = true;
    });
    EXPECT_EQ(returned, c.report == nullptr);
    // ASSERT rather than EXPECT, since the next lines index runs[0].
    ASSERT_EQ(m.host.runs.size(), 1u);
    EXPECT_EQ(m.host.runs[0].interpreter, "/bin/bash");
    EXPECT_EQ(m.host.runs[0].command_line, "/C bbs.sh");
    EXPECT_TRUE(handed_over);
    EXPECT_EQ(m.keyboard.take_backs, 1);
    if (c.report == nullptr) {
      EXPECT_FALSE(m.display.cursor_visible);
      // Back from the last row: one line end, the cursor on row 24.
      EXPECT_EQ(console().cursor_row, 24);
      EXPECT_EQ(console().cursor_column, 1);
    } else {
      // Counts the rows that begin with the report, so a report shown twice fails as well as one
      // missing.
      int rows_with_report = 0;
      for (int row = 1; row <= 25; row++) {
        rows_with_report += m.display.row_text(row).find(c.report) == 0;
      }
      EXPECT_EQ(rows_with_report, 1);
    }
  }
}

// No COMSPEC is set here, so the fallback /bin/sh is started, with an empty line rather than a
// bare "/C ".
TEST(Launch, EmptyCommandStartsTheInterpreterAlone) {
  memory::MemoryMachine m;
  start_up();
  open_console();
  launch_program("", "");
  ASSERT_EQ(m.host.runs.size(), 1u);
  EXPECT_EQ(m.host.runs[0].interpreter, "/bin/sh");
  EXPECT_EQ(m.host.runs[0].command_line, "");
}

}  // namespace

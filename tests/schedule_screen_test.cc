// The whole run on the in-memory machine: the schedule screen cell by cell,
// and the keys taken at the run's check points, pressed at the moment a
// given row of the screen has been drawn.
#include "screen/schedule_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "horalux.h"
#include "memory/memory_machine.h"

namespace {

using platform::Key;

constexpr uint8_t YELLOW_ON_BLUE = 0x1E;

// A display that presses a key once a text has appeared on the screen, as
// a user watching it would.
struct WatchedDisplay : memory::MemoryDisplay {
  memory::MemoryKeyboard* keyboard = nullptr;
  std::string press_when;  // nothing pressed when empty
  Key key = Key::other;
  void show_cells(int row, int column, const platform::Cell* cells, int count) override {
    MemoryDisplay::show_cells(row, column, cells, count);
    if (!press_when.empty() && row_text(row).find(press_when) != std::string::npos) {
      keyboard->press(key);
      press_when.clear();
    }
  }
};

// A run of horalux 08:00:00 11:00:00 <program> on a terminal, inside at
// 09:00 or outside at 12:00.
struct TerminalRun {
  explicit TerminalRun(bool inside, const std::string& program = "x") {
    display.keyboard = &m.keyboard;
    m.machine.display = &display;
    m.host.set_arguments({"08:00:00", "11:00:00", program});
    m.clock.set_time(inside ? 9 : 12, 0, 0);
    display.report_row = 12;
  }
  void go() { EXPECT_EQ(run_horalux(), 0); }

  memory::MemoryMachine m;
  WatchedDisplay display;
};

std::string padded(const std::string& text, int column) {
  std::string row(80, ' ');
  row.replace(column - 1, text.size(), text);
  return row.substr(0, 80);
}

TEST(ScheduleScreen, OutsideScreenCellByCell) {
  TerminalRun run(false, "bbs.sh");
  run.go();
  const std::string expected[25] = {
      padded(TITLE_LINE, 25),
      padded("Ovra BBS " + BOARD_TELEPHONE +
                 " Todos los d\xA1"
                 "as de 23 a 7 horas",
             10),
      padded("", 1),
      padded("", 1),
      padded(" EL PROGRAMA BBS.SH SE EJECUTA EN EL HORARIO", 15),
      padded("", 1),
      padded("      DE 08:00:00 A  11:00:00 HORAS", 15),
      padded("", 1),
      padded("", 1),
      padded("Hora Actual: 12:00:01", 25),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded(std::string(28, ' ') + "Fuera de horario, ", 1),
      padded(std::string(22, ' ') + "Abortando la ejecuci\xA2n...", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
      padded("", 1),
  };
  for (int row = 1; row <= 25; row++) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(run.display.row_text(row), expected[row - 1]);
    for (int column = 1; column <= 80; column++) {
      ASSERT_EQ(run.display.at(row, column).attribute, YELLOW_ON_BLUE) << "column " << column;
    }
  }
  EXPECT_EQ(run.display.cursor_row, 19);
  EXPECT_EQ(run.display.cursor_column, 1);
  // The bell after both notices, once the sweep has ended.
  EXPECT_EQ(run.m.host.out, "\a");
  EXPECT_EQ(run.m.speaker.sounds.size(), 25u);
}

TEST(ScheduleScreen, InsideRunLoadsTheCommandAsTyped) {
  TerminalRun run(true, "bbs.sh");
  run.go();
  EXPECT_EQ(run.display.row_text(1), padded("Cargando el programa...", 1));
  for (int row = 2; row <= 25; row++) EXPECT_EQ(run.display.row_text(row), padded("", 1));
  ASSERT_EQ(run.m.host.runs.size(), 1u);
  EXPECT_EQ(run.m.host.runs[0].command_line, "/C bbs.sh");
  EXPECT_EQ(run.display.release_attribute, YELLOW_ON_BLUE);
}

// Keys pressed as a given row is drawn, and what the run then shows.
TEST(ScheduleScreen, KeysAtTheCheckPoints) {
  struct Case {
    const char* what;
    bool inside;
    const char* press_when;  // pressed once this text is on the screen
    Key key;
    int break_row;  // where "*Break*" stands; 0: the run ends normally
    bool launched;
  };
  const Case cases[] = {
      {"break during the sweep", false, "HORAS", Key::break_key, 8, false},
      {"break during the sweep, inside", true, "HORAS", Key::break_key, 8, false},
      {"break once the notice has begun", false, "Fuera", Key::break_key, 0, false},
      {"break between the loading line and the launch", true, "Cargando", Key::break_key, 2, false},
      {"echo key: nothing stops", true, "HORAS", Key::echo_key, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRun run(c.inside);
    run.display.press_when = c.press_when;
    run.display.key = c.key;
    // The key that answers the closing prompt.
    run.m.keyboard.press(Key::other, run.m.clock.now_ns + 60'000'000'000);
    run.go();
    EXPECT_EQ(run.m.host.runs.size(), c.launched ? 1u : 0u);
    if (c.break_row) {
      EXPECT_EQ(run.display.row_text(c.break_row), padded("*Break*", 1));
      EXPECT_EQ(run.display.row_text(c.break_row + 1),
                padded("Hit any key to return to system", 1));
      EXPECT_EQ(run.m.keyboard.keys_read, 1);
    } else {
      EXPECT_EQ(run.m.keyboard.keys_read, 0);
    }
  }
}

// A pause taken during the sweep holds the run until another key; the
// tones already handed over play out meanwhile, on their own time.
TEST(ScheduleScreen, PauseHoldsTheRunUntilAKey) {
  TerminalRun run(false);
  const int64_t start_ns = run.m.clock.now_ns;
  run.m.keyboard.press(Key::pause_key, start_ns + 100'000'000);    // in a tone wait
  run.m.keyboard.press(Key::pause_key, start_ns + 2'000'000'000);  // no effect
  run.m.keyboard.press(Key::other, start_ns + 5'000'000'000);      // ends it
  run.go();
  // The time line was read after the pause: five seconds and the sweep on.
  EXPECT_EQ(run.display.row_text(10), padded("Hora Actual: 12:00:06", 25));
  const auto& sounds = run.m.speaker.sounds;
  ASSERT_EQ(sounds.size(), 25u);
  // Three tones were handed over before the pause and kept their periods;
  // the fourth came after it and started the playing afresh.
  EXPECT_EQ(sounds[2].epoch_ns, sounds[0].epoch_ns);
  EXPECT_EQ(sounds[2].start_period, 67);
  EXPECT_GE(sounds[3].called_at_ns, start_ns + 5'000'000'000);
  EXPECT_NE(sounds[3].epoch_ns, sounds[0].epoch_ns);
  EXPECT_TRUE(run.m.speaker.silences.empty() ||
              run.m.speaker.silences.front() >= start_ns + 5'000'000'000);
  EXPECT_TRUE(run.m.keyboard.presses.empty());
}

// A printer that fails at the first echoed byte: the report names the line
// of the run where that byte was written.
TEST(ScheduleScreen, ReportsNameTheLineOfTheRun) {
  struct Case {
    const char* what;
    bool inside;
    const char* press_when;  // nullptr: before the run starts
    const char* location;
  };
  const Case cases[] = {
      {"the verdict word", false, nullptr, " in No line number in module HORALUX  at address "},
      {"the time line", false, "HORAS", " in line 10 of module HORALUX  at address "},
      {"the notice", false, "Hora Actual: 12", " in line 20 of module HORALUX  at address "},
      {"the loading line", true, "Hora Actual: 09", " in line 30 of module HORALUX  at address "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRun run(c.inside);
    run.m.host.printer_error = 57;
    if (c.press_when) {
      run.display.press_when = c.press_when;
      run.display.key = Key::echo_key;
    } else {
      run.m.keyboard.press(Key::echo_key);
    }
    run.go();
    std::string screen;
    for (int row = 1; row <= 25; row++) screen += run.display.row_text(row) + "\n";
    EXPECT_NE(screen.find(std::string("Device I/O error") + c.location), std::string::npos)
        << screen;
    EXPECT_TRUE(run.m.host.runs.empty());
  }
}

}  // namespace

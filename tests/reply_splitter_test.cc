/*
 * Feeds byte chunks to a ReplySplitter and checks which bytes come back as keys and which are
 * taken as the terminal's answers. A test opens a round with ask(), passes input through split()
 * or keys_of(), then looks at the state left: bytes held, answers still awaited, modes found, the
 * time to give up. Times are plain numbers handed in, so no clock or terminal takes part.
 */
#include "platform/reply_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Questions;
using platform::ReplySplitter;

// One millisecond in nanoseconds, the unit of the times passed to the splitter.
constexpr int64_t MS = 1'000'000;

// How many answers of each kind the round expects. The cursor report is not counted here: round(0,
// 0, 0) still waits for one.
Questions round(int modes, int settings, int attributes) {
  Questions q;
  q.modes = modes;
  q.settings = settings;
  q.attributes = attributes;
  return q;
}

// Bytes fed in chunks after a round of questions (or none): the keys given,
// the report taken, what is still held and whether answers are awaited.
TEST(ReplySplitter, AnswersAmongKeys) {
  struct Case {
    const char* what;
    bool asked;
    Questions questions;
    // Each chunk is one call of split(), so a sequence cut between two chunks must be joined from
    // what the splitter held.
    std::vector<std::string> chunks;
    std::string keys;
    int row, column;  // 0, 0: no report taken
    std::string held;
    bool awaited;
  };
  // The hard cases turn on "\x1b[1;2R", which is both Shift+F3 and a report of row 1, column 2.
  // While a mode answer is due it is held, and what comes next decides: a mode answer makes it a
  // key, the device attributes make it the report.
  const Case cases[] = {
      {"no question: a report is a key",
       false,
       {},
       {"a\x1b[5;10Rb"},
       "a\x1b[5;10Rb",
       0,
       0,
       "",
       false},
      {"the report cut out of the keys",
       true,
       round(0, 0, 0),
       {"ab\x1b[5;10Rcd"},
       "abcd",
       5,
       10,
       "",
       false},
      {"a report cut into pieces",
       true,
       round(0, 0, 0),
       {"x\x1b[", "12;", "3", "Ry"},
       "xy",
       12,
       3,
       "",
       false},
      {"the start of a report held",
       true,
       round(0, 0, 0),
       {"k\x1b[12;"},
       "k",
       0,
       0,
       "\x1b[12;",
       true},
      {"an escape alone held", true, round(0, 0, 0), {"\x1b"}, "", 0, 0, "\x1b", true},
      {"keys after the round are keys, reports too",
       true,
       round(0, 0, 0),
       {"\x1b[1;1R", "\x1b[2;2R"},
       "\x1b[2;2R",
       1,
       1,
       "",
       false},
      {"modes and the report",
       true,
       round(2, 0, 0),
       {"\x1b[?7;2$y\x1b[?25;1$y\x1b[3;1R"},
       "",
       3,
       1,
       "",
       false},
      {"a mode answer not asked for is a key",
       true,
       round(0, 0, 0),
       {"\x1b[?7;2$y\x1b[3;1R"},
       "\x1b[?7;2$y",
       3,
       1,
       "",
       false},
      {"a report before the mode answers is a key (Shift+F3)",
       true,
       round(1, 0, 0),
       {"\x1b[1;2R\x1b[?7;1$y\x1b[4;1R"},
       "\x1b[1;2R",
       4,
       1,
       "",
       false},
      {"a report before the answers awaited waits to be judged",
       true,
       round(1, 0, 0),
       {"\x1b[1;2R"},
       "",
       0,
       0,
       "\x1b[1;2R",
       true},
      {"the device attributes say the report was the terminal's",
       true,
       round(1, 0, 1),
       {"\x1b[1;2R\x1b[?62;1c"},
       "",
       1,
       2,
       "",
       false},
      {"the device attributes awaited after the report",
       true,
       round(0, 0, 1),
       {"\x1b[9;9R"},
       "",
       9,
       9,
       "",
       true},
      {"the device attributes after the report end the round",
       true,
       round(0, 0, 1),
       {"\x1b[9;9R\x1b[?1;2cz"},
       "z",
       9,
       9,
       "",
       false},
      {"the region and the report",
       true,
       round(0, 1, 0),
       {"\x1bP1$r3;20r\x1b\\\x1b[7;1R"},
       "",
       7,
       1,
       "",
       false},
      {"keys typed between the answers",
       true,
       round(1, 0, 0),
       {"a", "\x1b[?25;2$y", "b", "\x1b[2;5R", "c"},
       "abc",
       2,
       5,
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplySplitter splitter;
    if (c.asked) splitter.ask(c.questions, 0);
    std::string keys;
    int row = 0, column = 0;
    // Keys add up over the chunks, while row and column must survive later chunks without a
    // report: in "keys typed between the answers" the "c" comes after 2, 5 is set.
    for (const std::string& chunk : c.chunks) splitter.split(chunk, keys, false, MS, row, column);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(column, c.column);
    // Releasing the held bytes does not end the round: after "\x1b[12;" is handed back, the
    // answers are still awaited.
    EXPECT_EQ(splitter.release_held(), c.held);
    EXPECT_EQ(splitter.answers_awaited(), c.awaited);
  }
}

TEST(ReplySplitter, StopsAfterTheReportAndKeepsWhatFollows) {
  ReplySplitter splitter;
  splitter.ask(round(0, 0, 1), 0);
  std::string keys;
  int row = 0, column = 0;
  // With true, the split stops at the report: "a" is given out and "bc" stays inside, where false
  // would have passed it on as keys.
  EXPECT_TRUE(splitter.split("a\x1b[4;7Rbc", keys, true, MS, row, column));
  EXPECT_EQ(keys, "a");
  EXPECT_EQ(row, 4);
  EXPECT_EQ(column, 7);
  EXPECT_TRUE(splitter.holds_partial());
  // Empty input is enough to fetch the keys kept back.
  EXPECT_EQ(splitter.keys_of("", MS), "bc");
}

TEST(ReplySplitter, TheModesFoundAndTheirListener) {
  ReplySplitter splitter;
  int changes = 0;
  splitter.on_modes_changed([&] { changes++; });
  splitter.ask(round(2, 1, 0), 0);
  // Mode 7 answered 2 and mode 25 answered 4 both mean off, and the region is 2 to 9. The
  // listener's count of 3 covers these; the closing report adds nothing to it.
  EXPECT_EQ(splitter.keys_of("\x1b[?7;2$y\x1b[?25;4$y\x1bP1$r2;9r\x1b\\\x1b[1;1R", MS), "");
  EXPECT_FALSE(splitter.modes_found().auto_wrap);
  EXPECT_FALSE(splitter.modes_found().cursor_visible);
  EXPECT_EQ(splitter.modes_found().region_top, 2);
  EXPECT_EQ(splitter.modes_found().region_bottom, 9);
  EXPECT_EQ(changes, 3);

  // A mode the terminal does not know leaves the default.
  ReplySplitter unknown;
  unknown.ask(round(1, 0, 0), 0);
  unknown.keys_of("\x1b[?25;0$y\x1b[1;1R", MS);
  EXPECT_TRUE(unknown.modes_found().cursor_visible);
}

TEST(ReplySplitter, ALoneReportIsTheTerminals) {
  ReplySplitter splitter;
  // Two mode answers are due, so the report that follows is held as a possible key until
  // take_lone_report() accepts it as the terminal's.
  splitter.ask(round(2, 0, 1), 0);
  EXPECT_EQ(splitter.keys_of("\x1b[3;4R", MS), "");
  int row = 0, column = 0;
  EXPECT_TRUE(splitter.take_lone_report(MS, row, column));
  EXPECT_EQ(row, 3);
  EXPECT_EQ(column, 4);
  EXPECT_FALSE(splitter.holds_partial());

  // Anything beside it, or no report: not taken.
  ReplySplitter other;
  other.ask(round(1, 0, 0), 0);
  other.keys_of("\x1b[3;", MS);
  // A refused call must leave the unfinished report held, so that its bytes can still be released
  // whole.
  EXPECT_FALSE(other.take_lone_report(MS, row, column));
  EXPECT_EQ(other.release_held(), "\x1b[3;");
}

TEST(ReplySplitter, GivingUp) {
  // A round given up with no answer: the terminal is asked no more, and
  // what was held is keys.
  ReplySplitter silent;
  silent.ask(round(1, 0, 1), 0);
  EXPECT_EQ(silent.keys_of("\x1b[", MS), "");
  silent.give_up_answers();
  EXPECT_TRUE(silent.mute());
  EXPECT_FALSE(silent.answers_awaited());
  // The held "\x1b[" joins the "A" that follows into the Up key; dropping it would leave a typed
  // letter A.
  EXPECT_EQ(silent.keys_of("A", MS), "\x1b[A");

  // One that answered part of its round is asked again.
  ReplySplitter partial;
  partial.ask(round(1, 0, 1), 0);
  // One of the two answers is enough to show that the terminal does reply.
  partial.keys_of("\x1b[?7;1$y", MS);
  partial.give_up_answers();
  EXPECT_FALSE(partial.mute());
}

TEST(ReplySplitter, TheLateAnswersAreLookedForUntilTheirLimit) {
  ReplySplitter splitter;
  splitter.ask(round(0, 0, 1), 5 * MS);
  // The limit runs from the time given to ask(), 5 ms, not from zero.
  EXPECT_EQ(splitter.give_up_ns(), (5 + platform::LATE_ANSWER_LIMIT_MS) * MS);
  // Once the report is in, the device attributes follow at once or never.
  splitter.keys_of("\x1b[1;1R", 10 * MS);
  // The report came at 10 ms, so the shorter wait is counted from there and replaces the first
  // limit.
  EXPECT_EQ(splitter.give_up_ns(), (10 + platform::ANSWER_PATIENCE_MS) * MS);
  EXPECT_TRUE(splitter.attributes_awaited());
  // Only the attributes were still due, so giving them up closes the round.
  splitter.attributes_not_given();
  EXPECT_FALSE(splitter.answers_awaited());
}

}  // namespace

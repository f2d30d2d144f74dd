/*
 * Checks the three functions that take terminal input apart: match_reply for the answers to the
 * program's own questions, match_control_sequence for the grammar of escape sequences, and
 * whole_key_length for one key press. Each looks only at the front of the bytes it is given and
 * reports how many belong to the item found, so that a caller can drop those and go on with the
 * rest. Input that stops too early is told apart from input that does not fit: the matchers say
 * partial or none, and a key not yet whole has length 0. The tests are tables of cases run in a
 * loop, with fresh results for each case.
 */
#include "platform/terminal_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::ReplyKind;
using platform::ReplyMatch;

TEST(TerminalReplies, RepliesAmongKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    // Partial means that further bytes could still complete an answer, so the input has to be
    // kept. None means that the front is no answer whatever follows: "\x1bPhello" is given up at
    // once, though its string has not ended, because its opening is not that of a setting report.
    ReplyMatch match;
    // Counts the answer alone, with its closing bytes: "\x1b[3;80Rabc" gives 7 of its 10 bytes and
    // leaves "abc" as keys, and a region report counts the two bytes of its string end.
    size_t length;
    ReplyKind kind;
    // What the two numbers mean depends on the kind: row and column, mode and state, top and
    // bottom of the region, or the first two device attributes. A setting that holds no region
    // gives 0, 0, which no region can be mistaken for, since a top left out counts as 1.
    int first, second;
  };
  // An empty number takes the default of its own report: 1 for a row or column, 0 for a mode's
  // state or an attribute, and REGION_TO_LAST_ROW for the bottom of a region. A sub-parameter is
  // passed over, so "64:1;22" gives 64 and 22. The validity digit of a setting report decides
  // nothing: 1, 0 and no digit are all accepted, and the text after the "$r" tells whether there
  // is a region.
  const Case cases[] = {
      {"cursor position", "\x1b[25;1R", ReplyMatch::whole, 7, ReplyKind::cursor_position, 25, 1},
      {"keys after a report stay", "\x1b[3;80Rabc", ReplyMatch::whole, 7,
       ReplyKind::cursor_position, 3, 80},
      {"auto-wrap reset", "\x1b[?7;2$y", ReplyMatch::whole, 8, ReplyKind::mode, 7, 2},
      {"cursor shown", "\x1b[?25;1$y", ReplyMatch::whole, 9, ReplyKind::mode, 25, 1},
      {"mode not known", "\x1b[?25;0$y", ReplyMatch::whole, 9, ReplyKind::mode, 25, 0},
      {"region", "\x1bP1$r3;20r\x1b\\", ReplyMatch::whole, 12, ReplyKind::setting, 3, 20},
      {"region, validity digit the other way", "\x1bP0$r1;25r\x1b\\", ReplyMatch::whole, 12,
       ReplyKind::setting, 1, 25},
      {"refused request", "\x1bP0$r\x1b\\", ReplyMatch::whole, 7, ReplyKind::setting, 0, 0},
      {"a setting that is no region", "\x1bP1$r0m\x1b\\", ReplyMatch::whole, 9, ReplyKind::setting,
       0, 0},
      {"escape alone may begin one", "\x1b", ReplyMatch::partial, 0, ReplyKind::setting, 0, 0},
      {"report cut short", "\x1b[25;", ReplyMatch::partial, 0, ReplyKind::setting, 0, 0},
      {"mode report cut short", "\x1b[?7;2$", ReplyMatch::partial, 0, ReplyKind::setting, 0, 0},
      {"setting cut short before its end", "\x1bP1$r3;2", ReplyMatch::partial, 0,
       ReplyKind::setting, 0, 0},
      {"setting cut short inside its end", "\x1bP1$r3;20r\x1b", ReplyMatch::partial, 0,
       ReplyKind::setting, 0, 0},
      {"device attributes", "\x1b[?64;1;2;22c", ReplyMatch::whole, 13, ReplyKind::attributes, 64,
       1},
      {"device attributes of one number", "\x1b[?6c", ReplyMatch::whole, 5, ReplyKind::attributes,
       6, 0},
      {"device attributes cut short", "\x1b[?1;2", ReplyMatch::partial, 0, ReplyKind::setting, 0,
       0},
      {"a key", "a", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"an arrow key", "\x1b[A", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"escape then a letter", "\x1bx", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"a function key with a number", "\x1b[15~", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"no row: its default, 1", "\x1b[;5R", ReplyMatch::whole, 5, ReplyKind::cursor_position, 1,
       5},
      {"no column: its default, 1", "\x1b[5;R", ReplyMatch::whole, 5, ReplyKind::cursor_position, 5,
       1},
      {"no parameter at all", "\x1b[R", ReplyMatch::whole, 3, ReplyKind::cursor_position, 1, 1},
      {"device attributes, the last parameter empty", "\x1b[?62;c", ReplyMatch::whole, 7,
       ReplyKind::attributes, 62, 0},
      {"device attributes with sub-parameters", "\x1b[?64:1;22c", ReplyMatch::whole, 11,
       ReplyKind::attributes, 64, 22},
      {"device attributes with no parameter", "\x1b[?c", ReplyMatch::whole, 4,
       ReplyKind::attributes, 0, 0},
      {"mode report, the state empty", "\x1b[?7;$y", ReplyMatch::whole, 7, ReplyKind::mode, 7, 0},
      {"region with no numbers: the whole screen", "\x1bP1$rr\x1b\\", ReplyMatch::whole, 8,
       ReplyKind::setting, 1, platform::REGION_TO_LAST_ROW},
      {"region with its top left out", "\x1bP1$r;20r\x1b\\", ReplyMatch::whole, 11,
       ReplyKind::setting, 1, 20},
      {"region with its bottom left out", "\x1bP1$r3r\x1b\\", ReplyMatch::whole, 9,
       ReplyKind::setting, 3, platform::REGION_TO_LAST_ROW},
      {"region with no validity digit", "\x1bP$r1;25r\x1b\\", ReplyMatch::whole, 11,
       ReplyKind::setting, 1, 25},
      {"secondary device attributes are no answer asked", "\x1b[>1;10;0c", ReplyMatch::none, 0,
       ReplyKind::setting, 0, 0},
      {"an ANSI mode report is no answer asked", "\x1b[7;1$y", ReplyMatch::none, 0,
       ReplyKind::setting, 0, 0},
      {"a report with an intermediate", "\x1b[1;1 R", ReplyMatch::none, 0, ReplyKind::setting, 0,
       0},
      {"a marker that does not lead", "\x1b[1?c", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"a report of three numbers", "\x1b[1;2;3R", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"device attributes cut short after an empty parameter", "\x1b[?62;", ReplyMatch::partial, 0,
       ReplyKind::setting, 0, 0},
      {"cut short in a sub-parameter", "\x1b[?64:", ReplyMatch::partial, 0, ReplyKind::setting, 0,
       0},
      {"a control string that is no setting, its text still coming", "\x1bPhello", ReplyMatch::none,
       0, ReplyKind::setting, 0, 0},
      {"a sequence broken off by a control byte", "\x1b[?62;\rc", ReplyMatch::none, 0,
       ReplyKind::setting, 0, 0},
      {"too many digits", "\x1b[123456;1R", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"a control byte in a setting", "\x1bP1$r\n\x1b\\", ReplyMatch::none, 0, ReplyKind::setting,
       0, 0},
      {"a setting not ended by the string end", "\x1bP1$r1r\x1bx", ReplyMatch::none, 0,
       ReplyKind::setting, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::TerminalReply reply{};
    size_t length = 0;
    const ReplyMatch match = platform::match_reply(c.bytes, reply, length);
    // ASSERT leaves the whole test, so the cases after a wrong match do not run; the trace names
    // the one that failed.
    ASSERT_EQ(match, c.match);
    // The length, kind and numbers in the table count only for a whole match; for partial and none
    // they are not compared.
    if (match != ReplyMatch::whole) continue;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.first, c.first);
    EXPECT_EQ(reply.second, c.second);
  }
}

// What real terminals answer to the run's questions (the modes, the
// region, the cursor position report and the device attributes, asked in
// one write), byte for byte, the cursor on row 1, column 1 of 80 x 25: each
// answer read whole, in order, nothing left over. Captured from the
// terminals themselves where it says so, else as their own documentation
// gives the answers (a terminal that lacks a question answers nothing).
TEST(TerminalReplies, AnswersOfRealTerminals) {
  using R = platform::TerminalReply;
  constexpr auto cursor = ReplyKind::cursor_position;
  constexpr auto mode = ReplyKind::mode;
  constexpr auto setting = ReplyKind::setting;
  constexpr auto attributes = ReplyKind::attributes;
  // Stands for a bottom row that the terminal left out, as in "\x1bP1$rr\x1b\\", where the region
  // runs from row 1 to the last row whatever the height of the screen.
  constexpr int LAST = platform::REGION_TO_LAST_ROW;
  struct Case {
    const char* terminal;
    std::string bytes;
    // In the order in which the answers arrive, since the loop takes them off the front one by
    // one. A question the terminal does not answer has no entry.
    std::vector<R> replies;
  };
  const Case cases[] = {
      {"xterm 379, captured",
       "\x1b[?7;1$y\x1b[?25;1$y\x1bP1$r1;25r\x1b\\\x1b[1;1R"
       "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
       {{mode, 7, 1}, {mode, 25, 1}, {setting, 1, 25}, {cursor, 1, 1}, {attributes, 64, 1}}},
      {"kitty 0.26.5, captured: the last parameter empty",
       "\x1b[?7;1$y\x1b[?25;1$y\x1bP1$r1;25r\x1b\\\x1b[1;1R\x1b[?62;c",
       {{mode, 7, 1}, {mode, 25, 1}, {setting, 1, 25}, {cursor, 1, 1}, {attributes, 62, 0}}},
      {"st 0.9, captured: the position and the attributes only",
       "\x1b[1;1R\x1b[?6c",
       {{cursor, 1, 1}, {attributes, 6, 0}}},
      {"rxvt-unicode 9.30, captured: no region report",
       "\x1b[?7;1$y\x1b[?25;1$y\x1b[1;1R\x1b[?1;2c",
       {{mode, 7, 1}, {mode, 25, 1}, {cursor, 1, 1}, {attributes, 1, 2}}},
      {"tmux 3.3a, captured", "\x1b[1;1R\x1b[?1;2c", {{cursor, 1, 1}, {attributes, 1, 2}}},
      {"VTE 0.70 (GNOME Terminal 3.46): a region report without numbers",
       "\x1b[?7;1$y\x1b[?25;1$y\x1bP1$rr\x1b\\\x1b[1;1R\x1b[?65;1;9c",
       {{mode, 7, 1}, {mode, 25, 1}, {setting, 1, LAST}, {cursor, 1, 1}, {attributes, 65, 1}}},
      {"foot: a VT220 with sixel and colour",
       "\x1b[?7;1$y\x1b[?25;1$y\x1bP1$r1;25r\x1b\\\x1b[1;1R\x1b[?62;4;22c",
       {{mode, 7, 1}, {mode, 25, 1}, {setting, 1, 25}, {cursor, 1, 1}, {attributes, 62, 4}}},
      {"WezTerm",
       "\x1b[?7;1$y\x1b[?25;1$y\x1b[1;1R\x1b[?65;4;6;18;22c",
       {{mode, 7, 1}, {mode, 25, 1}, {cursor, 1, 1}, {attributes, 65, 4}}},
      {"Windows Terminal 1.17 and the console host: a VT101",
       "\x1b[1;1R\x1b[?1;0c",
       {{cursor, 1, 1}, {attributes, 1, 0}}},
      {"Windows Terminal 1.18",
       "\x1b[1;1R\x1b[?61;6;7;22;23;24;28;32;42c",
       {{cursor, 1, 1}, {attributes, 61, 6}}},
      {"mintty: a VT100 with advanced video",
       "\x1b[1;1R\x1b[?1;2c",
       {{cursor, 1, 1}, {attributes, 1, 2}}},
      {"PuTTY: a VT102", "\x1b[1;1R\x1b[?6c", {{cursor, 1, 1}, {attributes, 6, 0}}},
      {"iTerm2: a VT220 with sixel", "\x1b[1;1R\x1b[?62;4c", {{cursor, 1, 1}, {attributes, 62, 4}}},
      {"GNU screen: a VT100", "\x1b[1;1R\x1b[?1;2c", {{cursor, 1, 1}, {attributes, 1, 2}}},
      {"the Linux console: a VT102", "\x1b[1;1R\x1b[?6c", {{cursor, 1, 1}, {attributes, 6, 0}}},
      {"a VT525 with sub-parameters",
       "\x1b[?7;2$y\x1b[?25;1$y\x1bP0$r3;20r\x1b\\\x1b[5;9R"
       "\x1b[?65:1;22c",
       {{mode, 7, 2}, {mode, 25, 1}, {setting, 3, 20}, {cursor, 5, 9}, {attributes, 65, 22}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    // Only the view moves; the bytes stay in the case. For the xterm row the answers are 8, 9, 12
    // and 6 bytes long before the attributes, so the view begins in turn at 0, 8, 17, 29 and 35.
    std::string_view left = c.bytes;
    for (size_t i = 0; i < c.replies.size(); i++) {
      SCOPED_TRACE(i);
      R reply{};
      size_t length = 0;
      // Must stop the test on failure: without a whole match there is no length to step over, and
      // the next answer could not be found.
      ASSERT_EQ(platform::match_reply(left, reply, length), ReplyMatch::whole);
      EXPECT_EQ(reply.kind, c.replies[i].kind);
      EXPECT_EQ(reply.first, c.replies[i].first);
      EXPECT_EQ(reply.second, c.replies[i].second);
      // Every byte but the last of an answer leaves it still to come.
      for (size_t cut = 1; cut < length; cut++) {
        // The same reply and length are passed again, so the reply has to be compared before this
        // loop, and a partial match has to leave length as it was. Were it set to 0, the loop
        // would end after one cut and the step below would drop nothing.
        EXPECT_EQ(platform::match_reply(left.substr(0, cut), reply, length), ReplyMatch::partial)
            << cut;
      }
      left.remove_prefix(length);
    }
    // Bytes left here mean that an answer was measured too short or that the terminal sent one the
    // case does not list.
    EXPECT_TRUE(left.empty());
  }
}

// The grammar itself: parameters however many, empty ones, sub-parameters,
// markers and intermediates, as the answers above need them.
TEST(TerminalReplies, ControlSequenceGrammar) {
  using platform::ControlSequence;
  // Marks a parameter that was left empty. The grammar does not put a number in its place, because
  // the default differs from one report to another.
  constexpr int D = ControlSequence::DEFAULT;
  struct Case {
    const char* what;
    std::string bytes;
    ReplyMatch match;
    size_t length;
    char marker;
    // Counts the parameters in the sequence, not those stored: six numbers give a count of 6 while
    // only the first four are kept. Code that walks the stored ones must not take this count as
    // its bound.
    int count;
    std::vector<int> parameters;  // the kept ones
    std::string intermediates;
    char final;
    // The text of a control string between its final byte and the string end: "\x1bP1$r0m\x1b\\"
    // has the final 'r' and the data "0m". It is empty for a sequence opened by "\x1b[".
    std::string data;
  };
  const Case cases[] = {
      {"no parameter", "\x1b[c", ReplyMatch::whole, 3, 0, 0, {}, "", 'c', ""},
      {"empty parameters", "\x1b[;;5H", ReplyMatch::whole, 6, 0, 3, {D, D, 5}, "", 'H', ""},
      {"sub-parameters: the first kept",
       "\x1b[38:2::255:0:0;1m",
       ReplyMatch::whole,
       18,
       0,
       2,
       {38, 1},
       "",
       'm',
       ""},
      {"a private marker", "\x1b[?1049h", ReplyMatch::whole, 8, '?', 1, {1049}, "", 'h', ""},
      {"more parameters than are kept",
       "\x1b[?1;2;3;4;5;6c",
       ReplyMatch::whole,
       15,
       '?',
       6,
       {1, 2, 3, 4},
       "",
       'c',
       ""},
      {"an intermediate", "\x1b[2 q", ReplyMatch::whole, 5, 0, 1, {2}, " ", 'q', ""},
      {"a control string", "\x1bP1$r0m\x1b\\", ReplyMatch::whole, 9, 0, 1, {1}, "$", 'r', "0m"},
      {"a number too long", "\x1b[1234567c", ReplyMatch::none, 0, 0, 0, {}, "", 0, ""},
      {"not a sequence",
       "\x1b"
       "O"
       "A",
       ReplyMatch::none,
       0,
       0,
       0,
       {},
       "",
       0,
       ""},
      {"cut short in its intermediates", "\x1b[?7$", ReplyMatch::partial, 0, 0, 0, {}, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlSequence s;
    size_t length = 0;
    ASSERT_EQ(platform::match_control_sequence(c.bytes, s, length), c.match);
    if (c.match != ReplyMatch::whole) continue;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(s.private_marker, c.marker);
    EXPECT_EQ(s.parameter_count, c.count);
    // Goes by the expected list, so it reads no further than the parameters that are kept, even
    // where the count is higher.
    for (size_t i = 0; i < c.parameters.size(); i++) EXPECT_EQ(s.parameters[i], c.parameters[i]);
    EXPECT_EQ(s.intermediates, c.intermediates);
    EXPECT_EQ(s.final, c.final);
    EXPECT_EQ(s.data, c.data);
  }
}

// One key as the terminal sends it: the closing prompt and the end of a
// pause take one whole, and leave nothing of it for the shell.
TEST(TerminalReplies, WholeKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    // In bytes, not characters. Zero also comes back for empty input, and for a lone escape, which
    // may be the Escape key or the start of a longer one: the bytes alone do not settle which.
    size_t length;  // 0: not yet whole
  };
  // Shift+F3 has the very form of a cursor position report, yet here it is measured as a key like
  // the others. A broken sequence ends before the byte that broke it, so "\x1b[1\r" gives 3 and
  // the carriage return remains as a key of its own; likewise a lead byte without its continuation
  // counts as 1 and leaves the letter. That literal is written in two pieces because a hex escape
  // would take the 'a' in as another digit.
  const Case cases[] = {
      {"a letter", "ab", 1},
      {"an arrow key", "\x1b[Ax", 3},
      {"a function key", "\x1b[15~", 5},
      {"Shift+F3", "\x1b[1;2R", 6},
      {"an arrow key in application mode", "\x1bOA", 3},
      {"Alt and a letter", "\x1bx", 2},
      {"Escape alone", "\x1b", 0},
      {"a sequence cut short", "\x1b[1;", 0},
      {"SS3 cut short", "\x1bO", 0},
      {"a sequence broken off by a control byte", "\x1b[1\r", 3},
      {"e acute, two bytes", "\xc3\xa9z", 2},
      {"a character of three bytes", "\xe2\x82\xac", 3},
      {"of four", "\xf0\x9f\x98\x80", 4},
      {"a character cut short", "\xe2\x82", 0},
      {"a lead byte with no continuation",
       "\xc3"
       "a",
       1},
      {"a lone continuation byte", "\xa9", 1},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::whole_key_length(c.bytes), c.length);
  }
}

}  // namespace

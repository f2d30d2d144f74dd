/*
 * Checks, from tables of byte strings, how input arriving from a terminal is cut up: match_reply
 * tells a reply to a request from keys, and whole_key_length gives the number of bytes the first
 * key takes. Each case passes its own string, so new rows can be added without regard to the
 * others. Both functions have an answer for input that stops too early, partial from the one and 0
 * from the other, so that a caller can tell unfinished input from a finished key or reply.
 */
#include "platform/terminal_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::ReplyKind;
using platform::ReplyMatch;

TEST(TerminalReplies, RepliesAmongKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    ReplyMatch match;
    size_t length;
    ReplyKind kind;
    int first, second;
  };
  // A whole match counts the reply's own bytes and leaves what follows: of the ten bytes ESC
  // [3;80Rabc, seven belong to the report. A beginning that could still grow into a reply is
  // partial; input that breaks the form, such as a missing row or a number of six digits, is none.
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
      {"no row", "\x1b[;5R", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
      {"no column", "\x1b[5;R", ReplyMatch::none, 0, ReplyKind::setting, 0, 0},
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
    // A wrong kind of match stops the whole table, because the values compared below would then
    // mean nothing.
    ASSERT_EQ(match, c.match);
    // Length and reply are compared for a whole match alone; the zeros and ReplyKind::setting in
    // the other rows are fillers.
    if (match != ReplyMatch::whole) continue;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.first, c.first);
    EXPECT_EQ(reply.second, c.second);
  }
}

// One key as the terminal sends it: the closing prompt and the end of a
// pause take one whole, and leave nothing of it for the shell.
TEST(TerminalReplies, WholeKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t length;  // 0: not yet whole
  };
  // Shift+F3 has the shape of a cursor position report, yet here it is one key of six bytes. A
  // control byte inside a sequence ends it and is not counted: ESC [1 and CR give 3 of 4 bytes.
  // The lead byte without continuation is written as two literals because \xc3a would be read as a
  // single hex escape.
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

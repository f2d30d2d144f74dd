// The answers a terminal sends to the run's questions: the cursor position
// report, the report of a mode (auto-wrap, cursor visibility) and the
// report of a setting (the scrolling region). Read from the bytes that come
// from the terminal, where they stand among the keys the user typed. Pure
// parsing, shared by the display and the keyboard of the POSIX side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

enum class ReplyKind : uint8_t {
  cursor_position,  // ESC [ row ; column R
  mode,             // ESC [ ? mode ; state $ y
  setting,          // ESC P digits $ r text ESC backslash
  attributes,       // ESC [ ? digits ; ... c, the primary device attributes
};

struct TerminalReply {
  ReplyKind kind;
  // cursor_position: row and column; mode: the mode's number and its state
  // (0 not known, 1 set, 2 reset, 3 set for good, 4 reset for good);
  // setting: the scrolling region's top and bottom rows, 0 and 0 when the
  // text is no region; attributes: the first two numbers.
  int first;
  int second;
};

enum class ReplyMatch : uint8_t {
  none,     // the bytes do not begin with a reply
  partial,  // they could still become one as more bytes come
  whole,    // they begin with one, of the given length
};

ReplyMatch match_reply(std::string_view bytes, TerminalReply& reply, size_t& length);

// The length of the one key that bytes begin with, as a terminal sends a
// key: an escape sequence to its final byte (CSI, SS3, or Escape with one
// character: Alt and that key), a whole UTF-8 character, or one byte. 0
// while the key may still go on (an Escape alone, a sequence or a
// character cut short): more bytes, or a pause in them, tell.
size_t whole_key_length(std::string_view bytes);

// The questions, sent in one write: each terminal answers in order, so the
// cursor position report, asked last, closes the round trip.
constexpr std::string_view AUTO_WRAP_QUESTION = "\x1b[?7$p";
constexpr std::string_view CURSOR_VISIBLE_QUESTION = "\x1b[?25$p";
constexpr std::string_view SCROLLING_REGION_QUESTION = "\x1bP$qr\x1b\\";
constexpr std::string_view CURSOR_POSITION_QUESTION = "\x1b[6n";
// Asked after all others: nearly every terminal answers it, and its answer,
// which no key looks like, says that every answer before it is in.
constexpr std::string_view ATTRIBUTES_QUESTION = "\x1b[c";
constexpr int AUTO_WRAP_MODE = 7;
constexpr int CURSOR_VISIBLE_MODE = 25;

}  // namespace platform

// The answers a terminal sends to the run's questions: the cursor position
// report, the report of a mode (auto-wrap, cursor visibility), the report
// of a setting (the scrolling region) and the device attributes. Read from
// the bytes that come from the terminal, where they stand among the keys
// the user typed, by the grammar every terminal writes them in (ECMA-48's
// control sequences and control strings). Pure parsing, shared by the
// display and the keyboard of the POSIX side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// ---- The grammar ----

// One control sequence, CSI parameters intermediates final, or one device
// control string, DCS parameters intermediates final data ST, in their
// seven-bit forms (ESC [ and ESC P; ST is ESC backslash).
struct ControlSequence {
  static constexpr int KEPT_PARAMETERS = 4;
  static constexpr int DEFAULT = -1;  // an empty parameter: its default

  char introducer = 0;      // '[' or 'P'
  char private_marker = 0;  // '<', '=', '>' or '?' leading the parameters; 0 for none
  int parameter_count = 0;  // all of them, however many are kept
  // The first KEPT_PARAMETERS parameters, each the value of its first
  // sub-parameter (those after a colon are read and left out); DEFAULT
  // where it is empty.
  int parameters[KEPT_PARAMETERS] = {DEFAULT, DEFAULT, DEFAULT, DEFAULT};
  std::string_view intermediates;  // 0x20 to 0x2F
  char final = 0;                  // 0x40 to 0x7E
  std::string_view data;           // a control string's text, without its ST

  // Parameter index (from 0), its default where it is empty or absent.
  int parameter(int index, int default_value) const;
};

enum class ReplyMatch : uint8_t {
  none,     // the bytes do not begin with one
  partial,  // they could still become one as more bytes come
  whole,    // they begin with one, of the given length
};

// The control sequence or device control string bytes begin with. A
// number of more than five digits, a parameter string longer than a
// terminal's answer could be, or a control string's text with other than
// printable characters is none: bytes like that are keys.
ReplyMatch match_control_sequence(std::string_view bytes, ControlSequence& sequence,
                                  size_t& length);

// ---- The answers ----

enum class ReplyKind : uint8_t {
  cursor_position,  // CSI row ; column R
  mode,             // CSI ? mode ; state $ y
  setting,          // DCS validity $ r text ST
  attributes,       // CSI ? ... c, the primary device attributes
};

struct TerminalReply {
  ReplyKind kind;
  // cursor_position: row and column, 1 where empty; mode: the mode's
  // number and its state (0 not known, 1 set, 2 reset, 3 set for good, 4
  // reset for good), 0 where empty; setting: the scrolling region's top and
  // bottom rows (REGION_TO_LAST_ROW for a bottom left to its default), 0
  // and 0 when the text is no region; attributes: the first two numbers, 0
  // where empty.
  int first;
  int second;
};

// The bottom of a scrolling region given without one: the last row of the
// screen, whatever its height.
constexpr int REGION_TO_LAST_ROW = 0x7FFF;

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

// Any command tail: its normal form, the three fields and the two times,
// against what the fields and the number reading promise; the same bytes
// read as typed characters, and as a terminal's answers among keys.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_run_end.h"
#include "platform/cp437.h"
#include "platform/terminal_replies.h"
#include "schedule/schedule_fields.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

char upper(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 0x20) : byte; }

void check_time(const Text& time_text) {
  const std::array<Text, 3> pieces = time_pieces(time_text);
  double values[3];
  int first_error = 0;
  for (size_t i = 0; i < 3; i++) {
    require(pieces[i].size() <= 2);
    NumberReading reading = scan_number(pieces[i]);
    // A piece of two bytes never overflows; its value lies from -9 to 99.
    require(reading.error == 0 || reading.error == 13);
    if (reading.error == 0) require(reading.value >= -9 && reading.value <= 99);
    if (reading.error != 0 && first_error == 0) first_error = reading.error;
    values[i] = reading.value;
  }
  try {
    const float seconds = seconds_of_day(time_text);
    require(first_error == 0);
    require(seconds == sum_of_pieces(values[0], values[1], values[2]));
    require(std::isfinite(seconds));
  } catch (const FuzzError& error) {
    require(error.number == first_error);
  }
}

}  // namespace

// The columns of typed characters: one byte each on the screen side, the
// bytes typed joined are the front of the input, never a character cut.
void check_typed_characters(const std::string& raw) {
  const platform::TypedCharacters characters =
      platform::read_typed_characters(raw, MAX_TAIL_BYTES, nullptr);
  require(characters.cp437.size() == characters.typed.size());
  require(characters.cp437.size() <= MAX_TAIL_BYTES);
  std::string joined;
  for (size_t i = 0; i < characters.typed.size(); i++) {
    const std::string& column = characters.typed[i];
    require(!column.empty() && column.size() <= 4);
    char32_t c = 0;
    if (column.size() > 1) {
      require(platform::utf8_sequence(column, c) == column.size());
      // A picture of a byte the console acts on shows as "?".
      const uint8_t byte = platform::cp437_byte_of(c);
      require(characters.cp437[i] ==
              (platform::is_console_control(byte) ? '?' : static_cast<char>(byte)));
    } else {
      require(characters.cp437[i] == column[0]);
    }
    joined += column;
  }
  require(raw.compare(0, joined.size(), joined) == 0);
  require(characters.cp437.size() == MAX_TAIL_BYTES || joined.size() == raw.size());
}

// A reply is whole within the bytes, and a partial one stays partial or
// becomes whole, never a reply of other bytes, as the rest comes.
void check_replies(const std::string& raw) {
  for (size_t cut = 0; cut <= raw.size() && cut < 64; cut++) {
    platform::TerminalReply reply{};
    size_t length = 0;
    const platform::ReplyMatch match =
        platform::match_reply(std::string_view(raw).substr(0, cut), reply, length);
    if (match == platform::ReplyMatch::whole) {
      require(length >= 3 && length <= cut);
      platform::TerminalReply longer{};
      size_t longer_length = 0;
      require(platform::match_reply(raw, longer, longer_length) == platform::ReplyMatch::whole);
      require(longer_length == length);
      break;
    }
    if (match == platform::ReplyMatch::none) break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  check_typed_characters(raw);
  check_replies(raw);
  const Text tail = normalise_tail(raw);
  const Text typed = normalise_tail(raw, false);

  require(tail.size() <= MAX_TAIL_BYTES);
  require(tail.empty() || tail[0] != ' ');
  require(typed.size() == tail.size());
  for (size_t i = 0; i < tail.size(); i++) {
    require(tail[i] != '\r' && tail[i] != '\0' && !(tail[i] >= 'a' && tail[i] <= 'z'));
    require(upper(typed[i]) == tail[i]);
  }
  // The tail is the raw bytes after the blanks, up to CR, NUL or the limit.
  const size_t limit = std::min(raw.size(), MAX_TAIL_BYTES);
  const size_t begin = std::min(raw.find_first_not_of(' '), limit);
  require(raw.compare(begin, typed.size(), typed) == 0);
  const size_t end = begin + typed.size();
  require(end == limit || raw[end] == '\r' || raw[end] == '\0');

  const ScheduleFields fields = cut_fields(tail);
  require(fields.start_text == tail.substr(0, 8));
  require(fields.end_text == (tail.size() < 10 ? Text() : tail.substr(9, 8)));
  require(fields.program_text == (tail.size() < 19 ? Text() : tail.substr(18, 12)));
  check_time(fields.start_text);
  check_time(fields.end_text);
  return 0;
}

// Any command tail: its normal form, the three fields and the two times,
// against what the fields and the number reading promise.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_run_end.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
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

#include "schedule/schedule_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "launch/break_keys.h"
#include "launch/ending.h"
#include "platform/errors.h"
#include "platform/machine.h"

namespace {

using platform::ILLEGAL_FUNCTION_CALL;
using platform::NUMBER_OVERFLOW;
using platform::TYPE_MISMATCH;

// Digits of a decimal mantissa past this many count as zeros.
constexpr size_t SIGNIFICANT_DIGITS = 18;
// Exponent digits are gathered up to this magnitude; any exponent this large
// already puts the value far outside the double range or below its least
// value, so going further changes nothing.
constexpr int64_t EXPONENT_CAP = 1'000'000'000;
// A base-prefixed number keeps at most 32 bits of digits.
constexpr uint64_t BASE_DIGITS_MAX = 0xFFFFFFFFu;

constexpr double INT16_LOWEST = -32768.0;
constexpr double INT16_HIGHEST = 32767.0;
constexpr double INT32_LOWEST = -2147483648.0;
constexpr double INT32_HIGHEST = 2147483647.0;

bool is_lower_case_letter(uint8_t byte) { return byte >= 'a' && byte <= 'z'; }

// Blanks passed over before the number begins.
bool is_leading_blank(uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n'; }

// Blanks that a decimal number ignores wherever they stand.
bool is_decimal_blank(uint8_t byte) { return is_leading_blank(byte) || byte == '\r'; }

int digit_of_base(uint8_t byte, int base) {
  int digit = -1;
  if (byte >= '0' && byte <= '9') {
    digit = byte - '0';
  } else if (byte >= 'A' && byte <= 'F') {
    digit = byte - 'A' + 10;
  } else if (byte >= 'a' && byte <= 'f') {
    digit = byte - 'a' + 10;
  }
  return digit < base ? digit : -1;
}

// The test of a type character standing as the stop byte: whole says that
// the number is written as a whole number, lowest and highest bound its range
// for "%" and for "&". No stop byte is -1.
int type_character_error(int stop, bool whole, double value, double lowest_16, double highest_16) {
  if (stop == '%') {
    if (!whole || value < lowest_16 || value > highest_16) return TYPE_MISMATCH;
  } else if (stop == '&') {
    if (!whole || value < INT32_LOWEST || value > INT32_HIGHEST) return TYPE_MISMATCH;
  }
  return 0;
}

// The value of significant digits times ten to the power of exponent,
// correctly rounded: strtod of their decimal form. A number that does not
// fit the double range gives infinity.
double decimal_value(const std::string& digits, int64_t exponent) {
  if (digits.empty()) return 0.0;
  // digits.size() + exponent - 1 is the power of ten of the leading digit;
  // past 400 either way strtod would only say what is already known.
  int64_t leading_power = static_cast<int64_t>(digits.size()) + exponent - 1;
  if (leading_power > 400) return HUGE_VAL;
  if (leading_power < -400) return 0.0;
  std::string written = digits + "e" + std::to_string(exponent);
  return std::strtod(written.c_str(), nullptr);
}

NumberReading scan_decimal(const Text& text, size_t at) {
  const size_t size = text.size();
  auto next = [&]() -> int {
    while (at < size && is_decimal_blank(static_cast<uint8_t>(text[at]))) at++;
    return at < size ? static_cast<uint8_t>(text[at]) : -1;
  };

  bool negative = false;
  int byte = next();
  if (byte == '+' || byte == '-') {
    negative = byte == '-';
    at++;
  }

  std::string digits;       // the significant digits that count
  int64_t point_shift = 0;  // powers of ten that the point and dropped digits add
  bool any_digit = false;
  bool point = false;
  for (;;) {
    byte = next();
    if (byte >= '0' && byte <= '9') {
      any_digit = true;
      if (digits.empty() && byte == '0') {
        if (point) point_shift--;
      } else if (digits.size() < SIGNIFICANT_DIGITS) {
        digits.push_back(static_cast<char>(byte));
        if (point) point_shift--;
      } else if (!point) {
        point_shift++;  // a dropped digit still moves the point
      }
      at++;
    } else if (byte == '.' && !point) {
      point = true;
      at++;
    } else if (byte == '.' && !any_digit) {
      at++;  // a second point ends the mantissa; reading goes on after it
      break;
    } else {
      break;  // a second point after a digit is the stop byte
    }
  }

  bool exponent_letter = false;
  int64_t exponent = 0;
  byte = next();
  if (byte == 'E' || byte == 'e' || byte == 'D' || byte == 'd') {
    exponent_letter = true;
    at++;
    bool exponent_negative = false;
    byte = next();
    if (byte == '+' || byte == '-') {
      exponent_negative = byte == '-';
      at++;
    }
    for (byte = next(); byte >= '0' && byte <= '9'; byte = next()) {
      exponent = std::min(exponent * 10 + (byte - '0'), EXPONENT_CAP);
      at++;
    }
    if (exponent_negative) exponent = -exponent;
  }
  const int stop = next();

  double value = decimal_value(digits, exponent + point_shift);
  if (std::isinf(value)) return {0.0, NUMBER_OVERFLOW};
  // Zeros only, or a value below the least double: +0, never -0.
  if (value == 0.0) {
    value = 0.0;
  } else if (negative) {
    value = -value;
  }
  const bool whole = any_digit && !point && !exponent_letter;
  return {value, type_character_error(stop, whole, value, INT16_LOWEST, INT16_HIGHEST)};
}

// A number after "&": "&H" hexadecimal, "&O" or "&" alone octal.
NumberReading scan_base_prefixed(const Text& text, size_t at) {
  const size_t size = text.size();
  auto byte_at = [&](size_t i) -> int { return i < size ? static_cast<uint8_t>(text[i]) : -1; };

  int base = 8;
  if (byte_at(at) == 'H' || byte_at(at) == 'h') {
    base = 16;
    at++;
  } else if (byte_at(at) == 'O' || byte_at(at) == 'o') {
    at++;
  }
  bool negative = false;
  if (byte_at(at) == '+' || byte_at(at) == '-') {
    negative = byte_at(at) == '-';
    at++;
  }
  uint64_t digits_value = 0;
  bool any_digit = false;
  bool too_large = false;
  for (; at < size; at++) {
    int digit = digit_of_base(static_cast<uint8_t>(text[at]), base);
    if (digit < 0) break;
    any_digit = true;
    digits_value = digits_value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (digits_value > BASE_DIGITS_MAX) {
      too_large = true;
      digits_value = BASE_DIGITS_MAX;  // keeps the product from wrapping
    }
  }
  // More than 32 bits of digits: a number too large, as for a decimal one.
  if (too_large) return {0.0, NUMBER_OVERFLOW};
  const int stop = byte_at(at);

  const int64_t v =
      negative ? -static_cast<int64_t>(digits_value) : static_cast<int64_t>(digits_value);
  double value = 0.0;
  if (v >= 0 && v <= 65535) {
    value = static_cast<int16_t>(static_cast<uint16_t>(v));
  } else {
    value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  }
  // The range tests look at v itself: "%" takes -32768 to 65535.
  NumberReading reading{value, 0};
  if (stop == '%' || stop == '&') {
    reading.error =
        type_character_error(stop, any_digit, static_cast<double>(v), INT16_LOWEST, 65535.0);
  }
  return reading;
}

// The bytes of the tail that its normal form is made of: at most
// MAX_TAIL_BYTES, the leading blanks skipped, up to a carriage return or a
// NUL.
struct TailSpan {
  size_t first, end;
};
TailSpan tail_span(const std::string& raw_tail) {
  const size_t limit = std::min(raw_tail.size(), MAX_TAIL_BYTES);
  TailSpan span{0, limit};
  while (span.first < limit && raw_tail[span.first] == ' ') span.first++;
  for (size_t at = span.first; at < limit; at++) {
    if (raw_tail[at] == '\r' || raw_tail[at] == '\0') {
      span.end = at;
      break;
    }
  }
  return span;
}

}  // namespace

Text normalise_tail(const std::string& raw_tail, bool fold_case) {
  const TailSpan span = tail_span(raw_tail);
  Text tail;
  for (size_t at = span.first; at < span.end; at++) {
    uint8_t byte = static_cast<uint8_t>(raw_tail[at]);
    if (fold_case && is_lower_case_letter(byte)) byte = static_cast<uint8_t>(byte - 0x20);
    tail.push_back(static_cast<char>(byte));
  }
  return tail;
}

std::string typed_text_of_columns(const std::string& raw_tail,
                                  const std::vector<std::string>& typed, size_t start,
                                  size_t length) {
  const TailSpan span = tail_span(raw_tail);
  std::string bytes;
  for (size_t column = 1; span.first + column - 1 < span.end; column++) {
    const size_t at = span.first + column - 1;
    if (column < start) continue;
    if (column >= start + length) break;
    if (at < typed.size()) {
      bytes += typed[at];
    } else {
      bytes += raw_tail[at];
    }
  }
  return bytes;
}

Text leftmost(const Text& s, int16_t n) {
  if (n < 0) fatal_error(ILLEGAL_FUNCTION_CALL);
  return s.substr(0, static_cast<size_t>(n));
}

Text middle(const Text& s, int16_t start, int16_t length) {
  if (length < 0 || start < 1) fatal_error(ILLEGAL_FUNCTION_CALL);
  const size_t from = static_cast<size_t>(start) - 1;
  if (length == 0 || from >= s.size()) return Text();
  return s.substr(from, static_cast<size_t>(length));
}

Text rightmost(const Text& s, int16_t n) {
  if (n < 0) fatal_error(ILLEGAL_FUNCTION_CALL);
  const size_t count = std::min(static_cast<size_t>(n), s.size());
  return s.substr(s.size() - count);
}

ScheduleFields cut_fields(const Text& tail) {
  ScheduleFields fields;
  check_break();
  fields.start_text = leftmost(tail, 8);
  check_break();
  fields.end_text = middle(tail, 10, 8);
  check_break();
  fields.program_text = middle(tail, 19, 12);
  return fields;
}

NumberReading scan_number(const Text& text) {
  size_t at = 0;
  while (at < text.size() && is_leading_blank(static_cast<uint8_t>(text[at]))) at++;
  if (at < text.size() && text[at] == '&') return scan_base_prefixed(text, at + 1);
  return scan_decimal(text, at);
}

double read_number(const Text& text) {
  NumberReading reading = scan_number(text);
  if (reading.error != 0) fatal_error(reading.error);
  return reading.value;
}

std::array<Text, 3> time_pieces(const Text& time_text) {
  return {leftmost(time_text, 2), middle(time_text, 4, 2), rightmost(time_text, 2)};
}

float sum_of_pieces(double hours, double minutes, double seconds) {
  return static_cast<float>((hours * 3600.0 + minutes * 60.0) + seconds);
}

float seconds_of_day(const Text& time_text) {
  const std::array<Text, 3> pieces = time_pieces(time_text);
  double values[3];
  for (size_t i = 0; i < pieces.size(); i++) {
    check_break();
    values[i] = read_number(pieces[i]);
  }
  check_break();
  return sum_of_pieces(values[0], values[1], values[2]);
}

// read_number on any text: long mantissas, exponents up to Overflow,
// base-prefixed numbers past 16 and 32 bits.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "schedule/schedule_fields.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool same(const NumberReading& a, const NumberReading& b) {
  if (a.error != b.error) return false;
  if (a.error != 0) return true;
  return a.value == b.value && std::signbit(a.value) == std::signbit(b.value);
}

// [+-] digits [. digits] [E|D [+-] digits], at most 18 mantissa digits and
// at least one, nothing else: the form strtod reads the same way.
bool is_plain_decimal(const Text& text) {
  size_t at = 0, digits = 0;
  auto is_digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
  while (is_digit(at)) at++, digits++;
  if (at < text.size() && text[at] == '.') {
    at++;
    while (is_digit(at)) at++, digits++;
  }
  if (digits == 0 || digits > 18) return false;
  if (at < text.size() && std::strchr("EeDd", text[at]) != nullptr) {
    at++;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
    if (!is_digit(at)) return false;
    size_t exponent_digits = 0;
    while (is_digit(at)) at++, exponent_digits++;
    if (exponent_digits > 6) return false;
  }
  return at == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Text text(reinterpret_cast<const char*>(data), size);
  const NumberReading reading = scan_number(text);
  require(reading.error == 0 || reading.error == 6 || reading.error == 13);
  if (reading.error == 0) {
    require(std::isfinite(reading.value));
    require(!(reading.value == 0 && std::signbit(reading.value)));
  }
  // Leading blanks never change what is read.
  require(same(scan_number(" \t\n" + text), reading));

  size_t at = text.find_first_not_of(" \t\n");
  if (reading.error == 0 && at != Text::npos && text[at] == '&') {
    // A base-prefixed number is a 32-bit whole number.
    require(reading.value == std::trunc(reading.value));
    require(reading.value >= -2147483648.0 && reading.value <= 2147483647.0);
  }
  // A plain decimal number of at most 18 digits reads as strtod reads it.
  if (is_plain_decimal(text)) {
    std::string written = text;
    for (char& byte : written) {
      if (byte == 'D' || byte == 'd') byte = 'e';
    }
    const double expected = std::strtod(written.c_str(), nullptr);
    if (std::isinf(expected)) {
      require(reading.error == 6);
    } else {
      require(reading.error == 0);
      require(reading.value == (expected == 0 ? 0.0 : expected));
    }
  }
  return 0;
}

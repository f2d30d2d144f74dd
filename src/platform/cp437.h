// Code page 437 as the PC screen shows it: every byte has a glyph, the
// control bytes 0 to 31 and 127 included, so that no cell byte ever reaches
// a terminal as a control code. The table is fixed data, built at compile
// time as UTF-8.
#pragma once

#include <cstdint>

namespace platform {

// The UTF-8 form of one glyph: one to three bytes (every glyph of the code
// page lies in the Basic Multilingual Plane).
struct Utf8Glyph {
  uint8_t length;
  char bytes[3];
};

// The Unicode code point of the glyph of a code page 437 byte.
char32_t cp437_code_point(uint8_t byte);
// The same glyph as UTF-8.
const Utf8Glyph& cp437_glyph(uint8_t byte);

}  // namespace platform

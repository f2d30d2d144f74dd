// Code page 437 as the PC screen shows it: every byte has a glyph, the
// control bytes 0 to 31 and 127 included, so that no cell byte ever reaches
// a terminal as a control code. The table is fixed data, built at compile
// time as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The byte whose glyph is code point c: a code point below 0x80 is its own
// byte, any other the byte that shows it; "?" when the code page has none.
uint8_t cp437_byte_of(char32_t c);

// The length of the well-formed UTF-8 sequence that bytes begins with (no
// overlong form, no surrogate, nothing past U+10FFFF) and its code point; 0
// when bytes does not begin with one.
size_t utf8_sequence(std::string_view bytes, char32_t& code_point);

// Whether the console acts on the byte instead of showing its glyph: the
// bell, tab, line feed, home, form feed, carriage return and the four cursor
// moves.
constexpr bool is_console_control(uint8_t byte) {
  return byte == 7 || (byte >= 9 && byte <= 13) || (byte >= 28 && byte <= 31);
}

// A decoder of the locale's own character set for bytes that are not UTF-8:
// the length of the character bytes begins with and its code point, or 0.
using CharacterDecoder = size_t (*)(std::string_view bytes, char32_t& code_point);

// A command line read as characters: one column each, the code page 437
// byte that shows it, and the bytes that were typed for it.
struct TypedCharacters {
  std::string cp437;               // one byte a column
  std::vector<std::string> typed;  // the bytes of each column, as typed
};

// bytes read as UTF-8 where they are, else through decode_other (may be
// null), else one byte a column as it stands; at most max_columns columns,
// never cutting a character. A character typed as the glyph of a byte the
// console acts on (the note for 13, the bullet for 7) shows as "?": typed
// as a picture, it must not end the tail or move the cursor.
TypedCharacters read_typed_characters(std::string_view bytes, size_t max_columns,
                                      CharacterDecoder decode_other);

}  // namespace platform

// The program's texts: code page 437 bytes, one a character.
using Text = std::string;

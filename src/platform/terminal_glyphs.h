// The code page's glyphs as the bytes a terminal takes for them: UTF-8, or
// the terminal's own character set where it has another (the locale's).
// Every glyph stays one column wide and no byte of one is a control code,
// so that nothing drawn moves or acts on the terminal. Pure data, made
// once by the display of the POSIX side.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The bytes of one glyph in the terminal's character set: one to four (a
// glyph of GB18030 takes four; UTF-8 takes three at most here).
struct TerminalGlyph {
  static constexpr size_t MOST_BYTES = 4;
  uint8_t length;
  char bytes[MOST_BYTES];
};

// A glyph for each of the 256 code page bytes.
using GlyphTable = std::array<TerminalGlyph, 256>;

// The glyphs in UTF-8, as a terminal in a UTF-8 locale (and most others)
// shows them.
const GlyphTable& utf8_glyphs();

// The bytes that show code_point in another character set, and true; false
// where the set has none that fills one column.
using GlyphEncoder = std::function<bool(char32_t code_point, std::string& bytes)>;

// The glyphs in a character set, each made by encode. A glyph the set
// lacks shows as "?" in its column, as does one whose bytes a terminal
// could take for a control: a byte below 0x20 or 0x7F, a single byte
// from 0x80 to 0x9F (the C1 controls of ISO 8859 terminals), or more bytes
// than a glyph takes.
GlyphTable glyphs_in(const GlyphEncoder& encode);

}  // namespace platform

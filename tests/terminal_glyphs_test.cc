/*
 * Checks the tables that give each of the 256 code page bytes the bytes a terminal is sent for it.
 * The UTF-8 table must agree with cp437_glyph throughout; a table from glyphs_in is built through
 * a callback that either supplies the bytes for a code point or declines it.
 */
#include "platform/terminal_glyphs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {

std::string bytes_of(const platform::TerminalGlyph& g) { return std::string(g.bytes, g.length); }

TEST(TerminalGlyphs, Utf8IsTheCodePagesOwn) {
  const platform::GlyphTable& glyphs = platform::utf8_glyphs();
  for (int byte = 0; byte < 256; byte++) {
    const platform::Utf8Glyph& g = platform::cp437_glyph(static_cast<uint8_t>(byte));
    EXPECT_EQ(bytes_of(glyphs[static_cast<size_t>(byte)]), std::string(g.bytes, g.length)) << byte;
  }
}

// A set of the test's own: the code points it is given bytes for.
TEST(TerminalGlyphs, GlyphsASetLacksOrCouldTakeForControlsShowAsQuestionMarks) {
  struct Case {
    const char* what;
    uint8_t byte;      // of the code page
    std::string made;  // what the set gives for its glyph; empty: none
    std::string shown;
  };
  // The length limit lies between the cases of four bytes, shown, and five, refused. A byte from
  // 0x80 to 0x9F is refused when it stands alone, as 0x85 does, but 0x81 passes as part of a
  // four-byte glyph.
  const Case cases[] = {
      {"a letter", 'A', "A", "A"},
      {"e acute, one byte", 0x82, "\xe9", "\xe9"},
      {"a glyph of two bytes", 0xC4, "\xa8\xa1", "\xa8\xa1"},
      {"of four", 0xB0, "\x81\x30\x81\x30", "\x81\x30\x81\x30"},
      {"a glyph the set lacks", 0xB1, "", "?"},
      {"a C0 control", 0x01, "\x01", "?"},
      {"delete", 0x7F, "\x7f", "?"},
      {"a C1 control", 0xC0, "\x85", "?"},
      {"escape inside a shift sequence", 0xC1, "\x1b$B\x28\x31\x1b(B", "?"},
      {"too long", 0xC2, "\xa1\xa2\xa3\xa4\xa5", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::GlyphTable glyphs =
        platform::glyphs_in([&](char32_t code_point, std::string& bytes) {
          // An empty string becomes a refusal here, which is how a row says that the set has no
          // such glyph.
          if (code_point != platform::cp437_code_point(c.byte) || c.made.empty()) return false;
          bytes = c.made;
          return true;
        });
    EXPECT_EQ(bytes_of(glyphs[c.byte]), c.shown);
  }
}

}  // namespace

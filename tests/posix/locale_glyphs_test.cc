// The glyphs for a terminal in the locale's character set, made through the
// system's iconv.
#include <gtest/gtest.h>
#include <locale.h>

#include <initializer_list>
#include <string>

#include "platform/posix/terminal_display.h"

namespace {

std::string bytes_of(const platform::TerminalGlyph& g) { return std::string(g.bytes, g.length); }

TEST(LocaleGlyphs, Utf8AndAsciiLocalesDrawInUtf8) {
  for (const char* codeset : std::initializer_list<const char*>{"UTF-8", "utf8", "ANSI_X3.4-1968",
                                                                "US-ASCII", "", nullptr}) {
    SCOPED_TRACE(codeset ? codeset : "none");
    const platform::GlyphTable glyphs = platform::glyphs_of_character_set(codeset, nullptr);
    for (size_t byte = 0; byte < 256; byte++) {
      EXPECT_EQ(bytes_of(glyphs[byte]), bytes_of(platform::utf8_glyphs()[byte])) << byte;
    }
  }
}

TEST(LocaleGlyphs, OtherSetsThroughIconv) {
  // Widths as Unicode has them.
  const locale_t widths = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(widths, static_cast<locale_t>(0));
  struct Case {
    const char* codeset;
    uint8_t byte;
    std::string shown;
  };
  const Case cases[] = {
      {"ISO-8859-1", 'A', "A"},
      {"ISO-8859-1", 0xA1, "\xed"},  // i acute
      {"ISO-8859-1", 0xA2, "\xf3"},  // o acute
      {"ISO-8859-1", 0xA4, "\xf1"},  // n tilde
      {"ISO-8859-1", 0x00, " "},     // shown as a blank
      {"ISO-8859-1", 0xFF, "\xa0"},  // the no-break space
      {"ISO-8859-1", 0x01, "?"},     // the smiling face: not in the set
      {"ISO-8859-1", 0x14, "\xb6"},  // the pilcrow is
      {"ISO-8859-1", 0xB0, "?"},     // a shade
      {"ISO-8859-1", 0xC4, "?"},     // a box line
      {"ISO-8859-1", 0xE4, "?"},     // capital sigma
      {"ISO-8859-1", 0x9E, "?"},     // the peseta sign
      {"ISO-8859-15", 0x9E, "?"},
      {"ISO-8859-7", 0xE4, "\xd3"},  // capital sigma in Greek
      // KOI8-R has the box lines at 0x80 to 0x9F, where terminals of 8-bit
      // sets take the C1 controls; those from 0xA0 up are shown.
      {"KOI8-R", 0xC4, "?"},
      {"KOI8-R", 0xCD, "\xa0"},  // the double horizontal line
      {"CP1252", 0x9F, "?"},     // the florin: in the C1 columns, refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " byte " + std::to_string(c.byte));
    const platform::GlyphTable glyphs = platform::glyphs_of_character_set(c.codeset, widths);
    EXPECT_EQ(bytes_of(glyphs[c.byte]), c.shown);
  }
  freelocale(widths);
}

// A set the system cannot convert to still gets ASCII, and "?" elsewhere.
TEST(LocaleGlyphs, AnUnknownSetKeepsAscii) {
  const platform::GlyphTable glyphs = platform::glyphs_of_character_set("NO-SUCH-SET-9", nullptr);
  EXPECT_EQ(bytes_of(glyphs['A']), "A");
  EXPECT_EQ(bytes_of(glyphs[0xA1]), "?");
  EXPECT_EQ(bytes_of(glyphs[0x01]), "?");
}

}  // namespace

/*
 * Checks the mapping between code page 437 bytes and Unicode, and the reading of a typed line into
 * code page bytes. The first test takes the 256 bytes to their code points and back. The other two
 * feed typed bytes to read_typed_characters and compare both halves of its result: cp437, with one
 * byte per column, and typed, with the bytes that were typed for that same column.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::read_typed_characters;
using platform::TypedCharacters;

// A stand-in for a Latin-1 locale: every byte is the code point of its value.
size_t latin1(std::string_view bytes, char32_t& code_point) {
  // The cast to uint8_t comes first because plain char may be signed: "\xe9" would otherwise widen
  // to a huge code point instead of 0xE9.
  code_point = static_cast<uint8_t>(bytes[0]);
  return 1;
}

TEST(Cp437, EveryGlyphReadsBackAsItsByte) {
  for (int byte = 0; byte < 256; byte++) {
    const char32_t c = platform::cp437_code_point(static_cast<uint8_t>(byte));
    // Byte 0 shows as a blank, which reads back as the blank itself.
    const int expected = byte == 0 ? ' ' : byte;
    EXPECT_EQ(platform::cp437_byte_of(c), expected) << "byte " << byte;
  }
}

TEST(Cp437, CommandLinesReadAsCharacters) {
  struct Case {
    const char* what;
    std::string typed;
    // Counted in characters, not typed bytes: with 3, "ab" and two n with tilde give three columns
    // from four typed bytes, and the second n is dropped whole.
    size_t max_columns;
    // Asked about bytes that are not UTF-8; with nullptr such a byte stands for itself. Valid
    // UTF-8 still goes first, so in the Latin-1 case "\xc3\xa9" stays one column and does not
    // become two.
    platform::CharacterDecoder decode_other;
    std::string cp437;
    // One entry for each byte of cp437, so the two sizes must agree.
    std::vector<std::string> columns;
  };
  // A hex escape takes in as many hex digits as follow it, so the literal with the note is split
  // before "b": unsplit, it would read as the single escape \xaab.
  const Case cases[] = {
      {"ASCII, control bytes included",
       "a\x01 Z\x7f",
       126,
       nullptr,
       "a\x01 Z\x7f",
       {"a", "\x01", " ", "Z", "\x7f"}},
      {"n with tilde and e acute",
       "a\xc3\xb1o \xc3\xa9",
       126,
       nullptr,
       "a\xa4o \x82",
       {"a", "\xc3\xb1", "o", " ", "\xc3\xa9"}},
      {"capital N with tilde", "\xc3\x91", 126, nullptr, "\xa5", {"\xc3\x91"}},
      {"the euro sign is not in the code page",
       "\xe2\x82\xac.sh",
       126,
       nullptr,
       "?.sh",
       {"\xe2\x82\xac", ".", "s", "h"}},
      {"a character past the plane",
       "\xf0\x9f\x98\x80x",
       126,
       nullptr,
       "?x",
       {"\xf0\x9f\x98\x80", "x"}},
      {"glyphs of the control bytes",
       "\xe2\x98\xba\xe2\x8c\x82",
       126,
       nullptr,
       "\x01\x7f",
       {"\xe2\x98\xba", "\xe2\x8c\x82"}},
      {"a note typed as a picture is no carriage return",
       "a\xe2\x99\xaa"
       "b",
       126,
       nullptr,
       "a?b",
       {"a", "\xe2\x99\xaa", "b"}},
      {"the control bytes themselves stay",
       "a\rb\x07",
       126,
       nullptr,
       "a\rb\x07",
       {"a", "\r", "b", "\x07"}},
      {"box drawing and no-break space",
       "\xe2\x95\x94\xc2\xa0",
       126,
       nullptr,
       "\xc9\xff",
       {"\xe2\x95\x94", "\xc2\xa0"}},
      {"a C1 control is not in the code page", "\xc2\x85", 126, nullptr, "?", {"\xc2\x85"}},
      {"a lone continuation byte stands as it is",
       "\xa1\xa2",
       126,
       nullptr,
       "\xa1\xa2",
       {"\xa1", "\xa2"}},
      {"an overlong form is not UTF-8", "\xc0\xaf", 126, nullptr, "\xc0\xaf", {"\xc0", "\xaf"}},
      {"a surrogate is not UTF-8",
       "\xed\xa0\x80",
       126,
       nullptr,
       "\xed\xa0\x80",
       {"\xed", "\xa0", "\x80"}},
      {"past U+10FFFF is not UTF-8",
       "\xf4\x90\x80\x80",
       126,
       nullptr,
       "\xf4\x90\x80\x80",
       {"\xf4", "\x90", "\x80", "\x80"}},
      {"a sequence cut short", "\xc3", 126, nullptr, "\xc3", {"\xc3"}},
      {"the cut never splits a character",
       "ab\xc3\xb1\xc3\xb1",
       3,
       nullptr,
       "ab\xa4",
       {"a", "b", "\xc3\xb1"}},
      {"the cut counts columns, not bytes",
       std::string(10, 'x') + "\xe2\x82\xac",
       11,
       nullptr,
       std::string(10, 'x') + "?",
       {"x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "\xe2\x82\xac"}},
      {"a Latin-1 locale reads what is not UTF-8",
       "caf\xe9 \xc3\xa9",
       126,
       latin1,
       "caf\x82 \x82",
       {"c", "a", "f", "\xe9", " ", "\xc3\xa9"}},
      {"nothing", "", 126, nullptr, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TypedCharacters characters =
        read_typed_characters(c.typed, c.max_columns, c.decode_other);
    EXPECT_EQ(characters.cp437, c.cp437);
    EXPECT_EQ(characters.typed, c.columns);
  }
}

TEST(Cp437, PicturesOfTheConsolesControlBytesReadAsQuestionMarks) {
  // Typed as glyphs, the bytes the console acts on show as "?"; every other
  // picture of the low bytes reads as its byte.
  const std::string acted_on = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
  // Starts at 1 because byte 0 shows as a blank, and a blank reads back as byte 32.
  for (int byte = 1; byte < 32; byte++) {
    const platform::Utf8Glyph& glyph = platform::cp437_glyph(static_cast<uint8_t>(byte));
    const std::string typed(glyph.bytes, glyph.length);
    const TypedCharacters characters = read_typed_characters(typed, 126, nullptr);
    const bool acted = acted_on.find(static_cast<char>(byte)) != std::string::npos;
    EXPECT_EQ(characters.cp437, acted ? std::string("?") : std::string(1, static_cast<char>(byte)))
        << "byte " << byte;
    // The picture is kept as typed even where its code page byte became "?".
    EXPECT_EQ(characters.typed, std::vector<std::string>{typed}) << "byte " << byte;
    // Holds is_console_control to the same list, so a change to the bytes the console acts on has
    // to reach acted_on too.
    EXPECT_EQ(platform::is_console_control(static_cast<uint8_t>(byte)), acted) << "byte " << byte;
  }
}

}  // namespace

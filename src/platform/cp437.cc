#include "platform/cp437.h"

#include <array>
#include <cstddef>

namespace platform {

namespace {

// The glyphs of the PC's character generator, byte 0 to 255. Byte 0 shows
// as a blank and byte 255 as a no-break space, as the PC screen draws them.
constexpr std::array<char32_t, 256> CP437_CODE_POINTS = {
    // 0x00 to 0x1F: the pictures the PC shows for the control bytes.
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    // 0x20 to 0x7E: ASCII; 0x7F the house.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  //
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  //
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  //
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  //
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  //
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  //
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    // 0x80 to 0xFF: accented letters, currency, box drawing, Greek, maths.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

constexpr Utf8Glyph encode(char32_t c) {
  if (c < 0x80) return {1, {static_cast<char>(c), 0, 0}};
  if (c < 0x800)
    return {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
  return {3,
          {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))}};
}

constexpr std::array<Utf8Glyph, 256> build_glyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (std::size_t i = 0; i < glyphs.size(); i++) glyphs[i] = encode(CP437_CODE_POINTS[i]);
  return glyphs;
}

constexpr std::array<Utf8Glyph, 256> CP437_GLYPHS = build_glyphs();

// Every glyph must be printable: a code point below 0x20 or from 0x7F to
// 0x9F would reach the terminal as a control code.
constexpr bool all_printable() {
  for (char32_t c : CP437_CODE_POINTS)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0xFFFF) return false;
  return true;
}
static_assert(all_printable(), "a glyph would reach the terminal as a control code");

}  // namespace

char32_t cp437_code_point(uint8_t byte) { return CP437_CODE_POINTS[byte]; }

const Utf8Glyph& cp437_glyph(uint8_t byte) { return CP437_GLYPHS[byte]; }

uint8_t cp437_byte_of(char32_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  // The pictures of the control bytes and the house, then the upper half;
  // bytes 0x00 and 0x20 to 0x7E show code points below 0x80 only.
  for (size_t byte = 1; byte < CP437_CODE_POINTS.size(); byte++) {
    if (byte == 0x20) byte = 0x7F;
    if (CP437_CODE_POINTS[byte] == c) return static_cast<uint8_t>(byte);
  }
  return '?';
}

size_t utf8_sequence(std::string_view bytes, char32_t& code_point) {
  if (bytes.empty()) return 0;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = at(0);
  size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; i++) {
    if ((at(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (at(i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  code_point = c;
  return length;
}

TypedCharacters read_typed_characters(std::string_view bytes, size_t max_columns,
                                      CharacterDecoder decode_other) {
  TypedCharacters characters;
  while (!bytes.empty() && characters.cp437.size() < max_columns) {
    char32_t c = 0;
    size_t length = utf8_sequence(bytes, c);
    if (length == 0 && decode_other != nullptr) {
      length = decode_other(bytes, c);
      if (length > bytes.size()) length = 0;
    }
    uint8_t byte = 0;
    if (length == 0) {
      // Not a character of the set: the byte as it stands.
      length = 1;
      byte = static_cast<uint8_t>(bytes[0]);
    } else {
      byte = cp437_byte_of(c);
      if (c >= 0x80 && is_console_control(byte)) byte = '?';
    }
    characters.cp437.push_back(static_cast<char>(byte));
    characters.typed.emplace_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return characters;
}

}  // namespace platform

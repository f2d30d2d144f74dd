/*
 * Builds 256-entry glyph tables indexed by code page byte: one copied from the UTF-8 glyphs and
 * shared by all callers, the other made anew through the caller's encoder, whose output is checked
 * before it is stored.
 */
#include "platform/terminal_glyphs.h"

#include "platform/cp437.h"

namespace platform {

namespace {

constexpr TerminalGlyph UNSHOWN = {1, {'?', 0, 0, 0}};

bool is_safe(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > TerminalGlyph::MOST_BYTES) return false;
  for (char c : bytes) {
    // Where char is signed, 0xE2 would compare as negative and be refused as below 0x20.
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  const auto first = static_cast<uint8_t>(bytes[0]);
  // A lone 0x85 is refused, but the pair 0x81 0x40 passes.
  return !(bytes.size() == 1 && first >= 0x80 && first <= 0x9F);
}

}  // namespace

const GlyphTable& utf8_glyphs() {
  static const GlyphTable table = [] {
    GlyphTable glyphs{};
    for (int byte = 0; byte < 256; byte++) {
      const Utf8Glyph& g = cp437_glyph(static_cast<uint8_t>(byte));
      TerminalGlyph& t = glyphs[static_cast<size_t>(byte)];
      t = {g.length, {g.bytes[0], g.bytes[1], g.bytes[2], 0}};
    }
    return glyphs;
  }();
  return table;
}

GlyphTable glyphs_in(const GlyphEncoder& encode) {
  GlyphTable glyphs{};
  std::string bytes;
  for (int byte = 0; byte < 256; byte++) {
    TerminalGlyph& t = glyphs[static_cast<size_t>(byte)];
    // The buffer is reused: an encoder that appends would otherwise add to the previous glyph's
    // bytes.
    bytes.clear();
    if (!encode(cp437_code_point(static_cast<uint8_t>(byte)), bytes) || !is_safe(bytes)) {
      t = UNSHOWN;
      continue;
    }
    t.length = static_cast<uint8_t>(bytes.size());
    for (size_t i = 0; i < TerminalGlyph::MOST_BYTES; i++) {
      t.bytes[i] = i < bytes.size() ? bytes[i] : '\0';
    }
  }
  return glyphs;
}

}  // namespace platform

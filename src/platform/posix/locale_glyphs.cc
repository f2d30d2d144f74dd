// The glyphs for a terminal in the locale's character set. Most terminals
// are UTF-8 whatever the locale says, so UTF-8 stays unless the locale names
// another set outright; one in that set (xterm -en ISO-8859-1, a Latin-1
// console) would show each byte of a UTF-8 glyph as a character of its own,
// a column each, and push the rest of the row along.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wchar.h>

#include <initializer_list>
#include <string>

#include "platform/posix/terminal_display.h"

namespace platform {

namespace {

bool is_named(const char* codeset, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (::strcasecmp(codeset, name) == 0) return true;
  }
  return false;
}

// The bytes of code point in the set cd converts to, with whatever the set
// needs to end in its initial shift state.
bool convert(iconv_t cd, char32_t code_point, std::string& bytes) {
  // Every glyph of the code page lies in the Basic Multilingual Plane.
  char in_bytes[3];
  size_t in_left = 0;
  if (code_point < 0x80) {
    in_bytes[in_left++] = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    in_bytes[in_left++] = static_cast<char>(0xC0 | (code_point >> 6));
    in_bytes[in_left++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    in_bytes[in_left++] = static_cast<char>(0xE0 | (code_point >> 12));
    in_bytes[in_left++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    in_bytes[in_left++] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  char out_bytes[16];
  char* in = in_bytes;
  char* out = out_bytes;
  size_t out_left = sizeof out_bytes;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
    return false;
  }
  if (::iconv(cd, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) return false;
  bytes.assign(out_bytes, static_cast<size_t>(out - out_bytes));
  return true;
}

// One column, as the locale's own tables have it, where wide characters
// are code points; elsewhere only a single byte is trusted to be one.
bool one_column(char32_t code_point, const std::string& bytes, locale_t widths) {
#if defined(__STDC_ISO_10646__)
  if (widths != static_cast<locale_t>(0)) {
    const locale_t before = ::uselocale(widths);
    const int columns = ::wcwidth(static_cast<wchar_t>(code_point));
    ::uselocale(before);
    return columns == 1;
  }
#else
  (void)code_point;
  (void)widths;
#endif
  return bytes.size() == 1;
}

}  // namespace

GlyphTable glyphs_of_character_set(const char* codeset, locale_t widths) {
  // The C and POSIX locales name ASCII: taken as saying nothing of the
  // terminal.
  if (codeset == nullptr || *codeset == '\0' ||
      is_named(codeset, {"UTF-8", "UTF8", "ANSI_X3.4-1968", "US-ASCII", "ASCII", "646"})) {
    return utf8_glyphs();
  }
  const iconv_t cd = ::iconv_open(codeset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A set the system cannot convert to: ASCII is in every one.
    return glyphs_in([](char32_t code_point, std::string& bytes) {
      if (code_point < 0x20 || code_point > 0x7E) return false;
      bytes.assign(1, static_cast<char>(code_point));
      return true;
    });
  }
  GlyphTable glyphs = glyphs_in([&](char32_t code_point, std::string& bytes) {
    return convert(cd, code_point, bytes) && one_column(code_point, bytes, widths);
  });
  ::iconv_close(cd);
  return glyphs;
}

GlyphTable glyphs_of_locale() {
  const locale_t ctype = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  // A locale that is not installed leaves the terminal as it is taken
  // without one.
  if (ctype == static_cast<locale_t>(0)) return utf8_glyphs();
  GlyphTable glyphs = glyphs_of_character_set(::nl_langinfo_l(CODESET, ctype), ctype);
  ::freelocale(ctype);
  return glyphs;
}

}  // namespace platform

// The display on a terminal: the console's cells drawn with cursor-addressed
// writes in the sequences of the terminal's terminfo entry, each byte as its
// code page 437 glyph in the terminal's character set (UTF-8 as a rule). The terminal itself (its
// settings, its answers, the keys) is the Terminal's (terminal.h). Private to the POSIX side and
// its tests; posix_display() picks the terminal's entry.
#pragma once

#include <locale.h>

#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/posix/terminal.h"
#include "platform/terminal_glyphs.h"

namespace platform {

enum class ColourMode : uint8_t {
  ansi16,     // the entry's own colour strings
  truecolor,  // the VGA palette as 24-bit SGR colours
};

// The colours a terminal takes, from the value of COLORTERM (may be null).
ColourMode colour_mode_of(const char* colorterm);

// What the display uses of a terminfo entry, copied out of it. The strings
// are as the entry holds them (parameters and padding included); an empty
// string is a capability the terminal lacks. A plain record, so that a test
// can make up a terminal that lacks whatever it likes.
struct TerminalEntry {
  std::string cursor_address;    // cup: without it, the texts go as a stream
  std::string scroll_region;     // csr
  std::string scroll_forward;    // ind, at the bottom of the region
  std::string delete_line;       // dl1 (or dl of 1): the rows below move up
  std::string insert_line;       // il1 (or il of 1): the rows below move down
  std::string cursor_invisible;  // civis
  std::string cursor_normal;     // cnorm
  std::string wrap_on;           // smam
  std::string wrap_off;          // rmam
  std::string attributes_off;    // sgr0
  std::string blink;             // blink
  std::string bold;              // bold: the bright colours where only 8 are
  std::string foreground;        // setaf, ANSI colour numbers
  std::string background;        // setab
  std::string foreground_pc;     // setf, the PC's colour numbers
  std::string background_pc;     // setb
  std::string clear_line;        // el, to the end of the row
  std::string clear_below;       // ed, to the end of the screen
  std::string save_cursor;       // sc
  std::string restore_cursor;    // rc
  std::string cursor_report;     // u7, the cursor position report asked;
                                 // without it the standard one is asked
  int colours = 0;               // colors; 0 when the entry names none
  bool auto_margins = false;     // am: writing the last column wraps
  bool wrap_glitch = false;      // xenl: ...but only at the next character
  bool erase_in_colour = false;  // bce: erasing fills with the background
};

// The entry of terminal type name from the terminfo database (ncurses'
// tinfo); an empty record (no cursor addressing) for a null or empty name,
// an unknown type or no database at all. Nothing is printed either way.
TerminalEntry terminal_entry(const char* name);

// A parameterised string of an entry with its parameters filled in (tiparm);
// padding is left in. Empty for an empty string.
std::string terminfo_parameters(const std::string& capability, int first, int second);

// The glyphs of a terminal whose character set is codeset (as the locale
// names it), each one column wide as the locale widths has them (where
// null, only single bytes are taken to be): UTF-8 for UTF-8 and for ASCII,
// the set of the C and POSIX locales, which most terminals show UTF-8 in
// all the same; any other set through iconv, "?" for each glyph it lacks.
GlyphTable glyphs_of_character_set(const char* codeset, locale_t widths);
// The same for the set the locale names (LC_ALL, LC_CTYPE, LANG); UTF-8
// where the locale is not installed.
GlyphTable glyphs_of_locale();

// A display drawing on the terminal's descriptor, a terminal or a pipe,
// with the strings of entry and the glyphs given, which must outlive it.
// The console's geometry is the terminal's window size, at least 80 x 25; a
// smaller terminal shows its top left part.
std::unique_ptr<Display> terminal_display(Terminal& terminal, const TerminalEntry& entry,
                                          ColourMode colours,
                                          const GlyphTable& glyphs = utf8_glyphs());
// The same on fd, with a Terminal of its own (for a display alone, with no
// keyboard beside it); fd stays open when the display goes.
std::unique_ptr<Display> terminal_display(int fd, const TerminalEntry& entry, ColourMode colours,
                                          int report_limit_ms = CURSOR_REPORT_LIMIT_MS,
                                          const GlyphTable& glyphs = utf8_glyphs());

}  // namespace platform

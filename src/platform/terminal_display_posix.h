// The display on a terminal: the console's cells drawn with cursor-addressed
// ECMA-48 writes, each byte as its code page 437 glyph in UTF-8. Private to
// the POSIX side and its tests; posix_display() picks the terminal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/machine.h"
#include "platform/terminal_replies.h"

namespace platform {

enum class ColourMode : uint8_t {
  ansi16,     // SGR 30-37, 90-97 and 40-47
  truecolor,  // the VGA palette as 24-bit SGR colours
};

// The colours a terminal takes, from the value of COLORTERM (may be null).
ColourMode colour_mode_of(const char* colorterm);

// A terminal answers a cursor position report at once; one that has not
// answered by then is taken as not answering at all.
constexpr int CURSOR_REPORT_LIMIT_MS = 200;

// A display drawing on fd, a terminal or a pipe; fd stays open when the
// display goes. Geometry from the terminal's window size.
std::unique_ptr<Display> terminal_display(int fd, ColourMode colours,
                                          int report_limit_ms = CURSOR_REPORT_LIMIT_MS);

// The display when there is no terminal at all: 80 x 25, shows nothing,
// never answers a cursor position report.
std::unique_ptr<Display> null_display();

// The terminal's own modes as the run found them, asked at the first cursor
// position report; empty where the terminal did not answer, and the
// defaults (auto-wrap on, cursor shown, region whole) are put back there.
struct FoundModes {
  std::optional<bool> auto_wrap;
  std::optional<bool> cursor_visible;
  std::optional<std::pair<int, int>> scrolling_region;  // top and bottom rows
};
const FoundModes& found_modes();

// Whether an answer the display asked for has not come within the limit:
// a slow terminal sends it later, among the keys.
bool replies_awaited();
// A reply found among the keys: true when it is one the display awaited,
// which is then taken (a mode it reports is recorded as found) and must not
// reach anyone as keys.
bool take_late_reply(const TerminalReply& reply);

// Bytes the terminal sent while its cursor position report was awaited that
// were not part of the report (keys typed at that moment), in the order they
// came; the store is emptied. The keyboard takes them as typed keys.
std::string take_early_input();

}  // namespace platform

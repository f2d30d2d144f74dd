// The terminfo side of the terminal display: the entry of a terminal type
// read from ncurses' tinfo, and its parameterised strings filled in. Kept
// apart because <term.h> defines a macro for every capability's long name.
#include <algorithm>
#include <string>

// <term.h> comes after the record it would otherwise rewrite, and its
// macros that share a name with the record's fields go at once.
// clang-format off
#include "platform/posix/terminal_display.h"
#include <curses.h>
#include <term.h>
// clang-format on
#undef cursor_address
#undef scroll_forward
#undef cursor_invisible
#undef cursor_normal
#undef save_cursor
#undef restore_cursor
#undef delete_line
#undef insert_line

namespace platform {

TerminalEntry terminal_entry(const char* name) {
  TerminalEntry entry;
  if (name == nullptr || *name == '\0') return entry;
  // With an error pointer given, setupterm reports a missing entry or
  // database there instead of printing and exiting. The entry is read on
  // no descriptor of ours and let go at once: nothing of it stays current.
  int error = 0;
  TERMINAL* before = cur_term;
  if (::setupterm(name, -1, &error) != OK) {
    ::set_curterm(before);
    return entry;
  }
  auto text = [](const char* capability) {
    const char* value = ::tigetstr(capability);
    return value == nullptr || value == reinterpret_cast<char*>(-1) ? std::string()
                                                                    : std::string(value);
  };
  entry.cursor_address = text("cup");
  entry.scroll_region = text("csr");
  entry.scroll_forward = text("ind");
  // One line at a time, from the parameterised form where the entry lacks
  // the plain one.
  entry.delete_line = text("dl1");
  if (entry.delete_line.empty()) entry.delete_line = terminfo_parameters(text("dl"), 1, 0);
  entry.insert_line = text("il1");
  if (entry.insert_line.empty()) entry.insert_line = terminfo_parameters(text("il"), 1, 0);
  entry.cursor_invisible = text("civis");
  entry.cursor_normal = text("cnorm");
  entry.wrap_on = text("smam");
  entry.wrap_off = text("rmam");
  entry.attributes_off = text("sgr0");
  entry.blink = text("blink");
  entry.bold = text("bold");
  entry.foreground = text("setaf");
  entry.background = text("setab");
  entry.foreground_pc = text("setf");
  entry.background_pc = text("setb");
  entry.clear_line = text("el");
  entry.clear_below = text("ed");
  entry.save_cursor = text("sc");
  entry.restore_cursor = text("rc");
  entry.cursor_report = text("u7");
  entry.colours = std::max(::tigetnum("colors"), 0);
  entry.auto_margins = ::tigetflag("am") > 0;
  entry.wrap_glitch = ::tigetflag("xenl") > 0;
  entry.erase_in_colour = ::tigetflag("bce") > 0;
  TERMINAL* read = cur_term;
  ::set_curterm(before);
  ::del_curterm(read);
  return entry;
}

std::string terminfo_parameters(const std::string& capability, int first, int second) {
  if (capability.empty()) return {};
  const char* filled = ::tiparm(capability.c_str(), first, second);
  return filled == nullptr ? std::string() : std::string(filled);
}

}  // namespace platform

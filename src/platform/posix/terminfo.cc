// The terminfo side of the terminal display: the entry of a terminal type
// read from ncurses' tinfo, and its parameterised strings filled in. Kept
// apart because <term.h> defines a macro for every capability's long name.
//
// The library is opened when an entry is first wanted, not linked: most
// runs (from cron, on a pipe) never draw on a terminal, and their verdict
// comes sooner without one more library to load at start.
#include <dlfcn.h>

#include <algorithm>
#include <string>

// <term.h> comes after the record it would otherwise rewrite, and its
// macros that share a name with the record's fields go at once.
// clang-format off
#include "platform/posix/posix.h"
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

namespace {

// The calls the display makes, from the library as the system has it:
// tinfo on its own, or within ncurses where it is not split off.
struct Tinfo {
  decltype(&::setupterm) setupterm = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tigetnum) tigetnum = nullptr;
  decltype(&::tigetflag) tigetflag = nullptr;
  decltype(&::tiparm) tiparm = nullptr;
  decltype(&::set_curterm) set_curterm = nullptr;
  decltype(&::del_curterm) del_curterm = nullptr;
};

constexpr const char* TINFO_LIBRARIES[] = {"libtinfo.so.6", "libtinfow.so.6", "libncursesw.so.6",
                                           "libncurses.so.6"};

// Null where no library of them can be opened: then no terminal type has
// an entry.
const Tinfo* tinfo() {
  static const Tinfo* const loaded = []() -> const Tinfo* {
    for (const char* name : TINFO_LIBRARIES) {
      void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) continue;
      static Tinfo calls;
      if (fetch(library, "setupterm", calls.setupterm) &&
          fetch(library, "tigetstr", calls.tigetstr) &&
          fetch(library, "tigetnum", calls.tigetnum) &&
          fetch(library, "tigetflag", calls.tigetflag) && fetch(library, "tiparm", calls.tiparm) &&
          fetch(library, "set_curterm", calls.set_curterm) &&
          fetch(library, "del_curterm", calls.del_curterm)) {
        return &calls;
      }
      ::dlclose(library);
    }
    return nullptr;
  }();
  return loaded;
}

// The capabilities the display uses, from the entry set up as current.
void read_capabilities(const Tinfo& t, TerminalEntry& entry) {
  auto text = [&t](const char* capability) {
    const char* value = t.tigetstr(capability);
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
  entry.colours = std::max(t.tigetnum("colors"), 0);
  entry.auto_margins = t.tigetflag("am") > 0;
  entry.wrap_glitch = t.tigetflag("xenl") > 0;
  entry.erase_in_colour = t.tigetflag("bce") > 0;
}

}  // namespace

TerminalEntry terminal_entry(const char* name) {
  TerminalEntry entry;
  if (name == nullptr || *name == '\0') return entry;
  const Tinfo* t = tinfo();
  if (t == nullptr) return entry;
  // With an error pointer given, setupterm reports a missing entry or
  // database there instead of printing and exiting. The entry is read on
  // no descriptor of ours and let go at once: nothing of it stays current.
  int error = 0;
  TERMINAL* before = t->set_curterm(nullptr);
  if (t->setupterm(name, -1, &error) != OK) {
    t->set_curterm(before);
    return entry;
  }
  read_capabilities(*t, entry);
  TERMINAL* read = t->set_curterm(before);
  t->del_curterm(read);
  return entry;
}

std::string terminfo_parameters(const std::string& capability, int first, int second) {
  if (capability.empty()) return {};
  const Tinfo* t = tinfo();
  if (t == nullptr) return {};
  const char* filled = t->tiparm(capability.c_str(), first, second);
  return filled == nullptr ? std::string() : std::string(filled);
}

}  // namespace platform

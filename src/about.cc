/*
 * Sorts a command line into a request for usage, a request for version or neither, and builds the
 * text for the first two. Nothing is printed or kept here. Both functions need the same
 * slash_help, so that the usage names /? exactly where it is accepted.
 */
#include "about.h"

#ifndef HORALUX_VERSION
#error "HORALUX_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// The result is a view into the caller's bytes, valid only as long as they are.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Empty or all-blank text must leave here: substr throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  // Both positions are inclusive, hence the 1: " /? " has first 1 and last 2, so length 2.
  return text.substr(first, last - first + 1);
}

}  // namespace

About about_asked(std::string_view command_line, bool slash_help) {
  const std::string_view word = trimmed(command_line);
  // The match is exact and case-sensitive: "--help x" or "--HELP" gives none.
  if (word == "--help" || (slash_help && word == "/?")) return About::usage;
  if (word == "--version") return About::version;
  return About::none;
}

// Starting from a std::string makes each + join text; the conditionals need their parentheses
// because + binds tighter than ?:.
std::string about_text(About about, bool slash_help) {
  switch (about) {
    case About::usage:
      // The tail is read as typed. A POSIX shell splits it into words, and
      // quotes keep its spacing; on Windows it comes whole, quotes and all,
      // so the Windows form has none.
      return std::string("Usage: horalux START END COMMAND\n") +
             (slash_help ? "" : "       horalux \"START END COMMAND\"\n") +
             "Runs COMMAND through the command interpreter when the time of day lies\n"
             "inside the daily window from START to END (hh:mm:ss, bounds excluded);\n"
             "otherwise says it is out of hours and rings the bell. The command line\n"
             "is read in fixed columns: START in 1-8, END in 10-17, COMMAND in 19-30\n"
             "(12 columns; the rest is dropped). The exit status is always 0.\n"
             "\n" +
             (slash_help ? "  horalux 08:00:00 11:00:00 backup.bat\n"
                         : "  horalux 08:00:00 11:00:00 backup.sh\n") +
             "\n"
             "runs the command from 08:00 to 11:00 and again from 20:00 to 23:00: the\n"
             "times are read on a twelve-hour dial. A window the dial cannot open,\n"
             "such as 09:00:00 17:00:00, is open once a day.\n"
             "\n" +
             (slash_help ? "  --help, /?  this text\n  --version   the version\n"
                         : "  --help     this text\n  --version  the version\n") +
             "Each only as the whole command line. How the window is read on the\n" +
             (slash_help ? "twelve-hour dial: the README.\n"
                         : "twelve-hour dial: horalux(1), or the README.\n");
    case About::version:
      // The macro must expand to a string literal, since the three pieces are joined at compile
      // time.
      return "horalux " HORALUX_VERSION "\n";
    case About::none:
      break;
  }
  // Reached for none, which gives an empty string.
  return {};
}

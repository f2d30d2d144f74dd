// The two requests a command line can make of the program itself instead
// of giving a schedule: its usage (--help, on Windows also /?) and its
// version (--version), each the whole command line. Nothing else is one.
#pragma once

#include <string>
#include <string_view>

enum class About { none, usage, version };

// What command_line (the text after the program's name) asks: usage or
// version when it is one of the words above with nothing but blanks around
// it, none otherwise (a schedule). slash_help takes /? for --help, as the
// programs of the Windows console do.
About about_asked(std::string_view command_line, bool slash_help);

// The text printed for usage or version, lines ended by LF. Where
// slash_help (Windows) the usage names /? and shows the schedule as a
// Windows user types it: the tail is taken as typed there, so no quotes.
std::string about_text(About about, bool slash_help);

// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "screen/text_console.h"
TextConsole& console() { std::abort(); }
void open_console() { std::abort(); }
void set_colour(std::optional<int>, std::optional<int>, std::optional<int>) { std::abort(); }
void clear_screen() { std::abort(); }
void locate(std::optional<int>, std::optional<int>) { std::abort(); }
void put_text(const Text&) { std::abort(); }
void put_line(const Text&) { std::abort(); }
void release_console() { std::abort(); }
void resume_console() { std::abort(); }
void close_console() { std::abort(); }
void report_text(const Text&) { std::abort(); }
void report_line_end() { std::abort(); }

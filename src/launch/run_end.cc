// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "launch/run_end.h"
void start_up() { std::abort(); }
void begin_line(int) { std::abort(); }
int current_line() { std::abort(); }
const char* error_message(int) { std::abort(); }
void end_run() { std::abort(); }
void fatal_error(int) { std::abort(); }
void device_error(int) { std::abort(); }
void check_break() { std::abort(); }
void keyboard_hook(platform::Key) { std::abort(); }
void wait_for_event(int64_t) { std::abort(); }
bool printer_echo_on() { std::abort(); }
void echo_to_printer(const uint8_t*, size_t) { std::abort(); }

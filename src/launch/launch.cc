// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "launch/launch.h"
std::string interpreter_command_line(const Text&) { std::abort(); }
std::string find_interpreter(const std::vector<std::string>&) { std::abort(); }
void launch_program(const Text&, const Text&) { std::abort(); }

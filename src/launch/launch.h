// Running the schedule's command through the command interpreter, with the
// terminal, signals and tones handed over and taken back around it.
#pragma once

#include <string>
#include <vector>

using Text = std::string;

// "/C " and the text, or empty for an empty text.
std::string interpreter_command_line(const Text& program_text);
// The value of the first environment string that starts with exactly
// "COMSPEC=", else fallback (the host's default interpreter).
std::string find_interpreter(const std::vector<std::string>& environment,
                             const std::string& fallback = "/bin/sh");

// Runs the command and returns when it has ended; a refused start raises
// error 7 or 5. typed_text is program_text with its letters as typed.
void launch_program(const Text& program_text, const Text& typed_text);

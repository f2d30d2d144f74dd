// Running the schedule's command through the command interpreter, with the
// terminal, signals and tones handed over and taken back around it.
// The schedule screen calls it and it hands over the console and the tones,
// which live in src/screen/: the launch is a step of the screen, so this
// circle between the two folders is the design's own.
#pragma once

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/machine.h"

// "/C " and the text, or empty for an empty text. A text too long for the
// interpreter's command line (over 124 bytes) raises error 5.
std::string interpreter_command_line(const Text& program_text);
// The value of the first environment string that starts with exactly
// "COMSPEC=", else fallback (the host's default interpreter).
std::string find_interpreter(const std::vector<std::string>& environment,
                             const std::string& fallback = platform::POSIX_SHELL);

// Runs the command and returns when it has ended; a refused start raises
// error 7 or 5. typed_text is program_text with its letters as typed.
void launch_program(const Text& program_text, const Text& typed_text);

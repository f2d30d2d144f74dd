#include "launch/launch.h"

#include <string_view>

#include "launch/ending.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "screen/text_console.h"
#include "screen/tones.h"

namespace {

using platform::COMMAND_PREFIX;
using platform::ILLEGAL_FUNCTION_CALL;
using platform::OUT_OF_MEMORY;

// The longest text the interpreter's command line takes after its prefix:
// the interpreter's command tail holds 127 characters.
constexpr size_t MAX_COMMAND_LINE = 127;
constexpr size_t MAX_COMMAND_TEXT = MAX_COMMAND_LINE - COMMAND_PREFIX.size();
static_assert(MAX_COMMAND_TEXT == 124);
constexpr std::string_view COMSPEC_PREFIX = "COMSPEC=";

// Raises error 5 for a text too long for the interpreter's command line.
void refuse_too_long_command(const Text& program_text) {
  if (program_text.size() > MAX_COMMAND_TEXT) fatal_error(ILLEGAL_FUNCTION_CALL);
}

}  // namespace

std::string interpreter_command_line(const Text& program_text) {
  refuse_too_long_command(program_text);
  if (program_text.empty()) return std::string();
  return std::string(COMMAND_PREFIX) + program_text;
}

std::string find_interpreter(const std::vector<std::string>& environment,
                             const std::string& fallback) {
  for (const std::string& entry : environment) {
    if (entry.compare(0, COMSPEC_PREFIX.size(), COMSPEC_PREFIX) == 0) {
      return entry.substr(COMSPEC_PREFIX.size());
    }
  }
  return fallback;
}

void launch_program(const Text& program_text, const Text& typed_text) {
  platform::Machine& m = platform::machine();
  // The checks are made on the command as the run knows it; what is
  // launched is the same columns with the letters as typed, since file
  // names here are case-sensitive.
  refuse_too_long_command(program_text);
  const std::string command_line = interpreter_command_line(typed_text);
  const std::string interpreter =
      find_interpreter(m.host->environment(), m.host->default_interpreter());

  release_tones();
  // The console first: the keys handed back to the command are echoed
  // where the terminal's cursor stands, which must be the command's own
  // place below the loading line.
  release_console();
  m.keyboard->hand_over();

  const int result = m.host->run_interpreter(interpreter, command_line);

  // The keyboard first: the console asks the terminal where the command left
  // the cursor, and the answer can only be read in the run's own mode.
  m.keyboard->take_back();
  resume_console();

  if (result == OUT_OF_MEMORY) fatal_error(OUT_OF_MEMORY);
  if (result != 0) fatal_error(ILLEGAL_FUNCTION_CALL);
}

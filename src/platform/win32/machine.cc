// The machine main() runs on in a Windows build. The command line comes
// from the process itself (GetCommandLineW), not from main()'s arguments,
// which the C runtime has already split and re-joined.
#include "platform/win32/win32.h"

namespace platform {

Machine win32_machine() {
  return Machine{win32_clock(), win32_display(), win32_keyboard(), win32_speaker(), win32_host()};
}

Machine native_machine(int, char**) { return win32_machine(); }

std::string native_command_line(int, char**) { return command_line_text_of(GetCommandLineW()); }

bool native_slash_help() { return true; }

// ExitProcess ends the speaker's player thread where it stands, before any
// library is told of the end: nothing of the audio stack can hold the exit
// or change its status.
void end_native_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform

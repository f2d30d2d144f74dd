// The Windows side of the machine: one service a file (clock.cc,
// display.cc, keyboard.cc, speaker.cc, host.cc).
// Each returns the process's single instance. Private to src/platform and
// the tests of the Windows side.
#pragma once

#include <windows.h>
// After windows.h, which defines its types.
#include <mmsystem.h>

#include <cstdint>
#include <string>

#include "platform/cp437.h"
#include "platform/machine.h"

namespace platform {

// A function of a library loaded at run time (winmm, the spooler), fetched
// by name into function; false when the library lacks it.
template <typename Function>
bool fetch(HMODULE library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

// Whether handle is a console (a screen buffer or the console's input).
inline bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

Clock* win32_clock();
// The console screen buffer: the one standard output is, else CONOUT$,
// else none.
Display* win32_display();
// A display on the console screen buffer handle buffer, which
// stays open when the display goes; a display that shows nothing when the
// handle is no console.
Display* console_display(HANDLE buffer);
// The console's input; its modes are the break-checking setting.
Keyboard* win32_keyboard();
// The console control handler the keyboard installs: Ctrl+C and Ctrl+Break
// are the break (the command's own while one runs); closing the window,
// log-off and shut-down end the run, and the handler then waits for the
// process to exit.
BOOL WINAPI console_control_event(DWORD event);
// What a console input record means to the run: false for records that are
// no key press (releases, the shift and lock keys, mouse and window events).
bool key_of_record(const INPUT_RECORD& record, Key& key);
// Ctrl+Alt with the break or the pause key (C, Break, S, Pause), pressed or
// released: swallowed without effect, as the PC's keyboard hook swallowed
// Ctrl+Alt+Break and Ctrl+Alt+Num Lock.
bool swallowed_record(const INPUT_RECORD& record);
Speaker* win32_speaker();
// The functions of winmm.dll the speaker plays through.
struct WaveApi {
  decltype(&waveOutOpen) open;
  decltype(&waveOutPrepareHeader) prepare_header;
  decltype(&waveOutUnprepareHeader) unprepare_header;
  decltype(&waveOutWrite) write;
  decltype(&waveOutReset) reset;
  decltype(&waveOutClose) close;
  decltype(&waveOutGetPosition) get_position;
};
// Fills api from winmm.dll, loaded then; false when it or a function of it
// is missing.
bool load_wave_api(WaveApi& api);
// A speaker of its own, playing through the functions load gives (called
// on its player thread as the device is first wanted; false: no device). It
// is never destroyed: its player thread lives as long as the process.
Speaker* wave_speaker(bool (*load)(WaveApi&));
// The tail of the process's own command line (GetCommandLineW).
Host* win32_host();

Machine win32_machine();

// The tail of a command line as the program is given it: what follows the
// program's name as the C runtime splits it, spacing kept, one code page 437
// column per character ("?" where code page 437 lacks it), cut to 126; and
// each column as typed, in UTF-8.
TypedCharacters typed_tail_of(const wchar_t* command_line);
// What follows the program's name, as it was typed, in UTF-8.
std::string command_line_text_of(const wchar_t* command_line);
std::string command_tail_of(const wchar_t* command_line);

// The command line that starts interpreter with arguments: its path
// (quoted when it holds a blank), a blank, the arguments.
std::wstring interpreter_command_line_of(const std::wstring& interpreter,
                                         const std::wstring& arguments);

// A failed write to a device: 57 "Device I/O error", 68 "Device
// unavailable" or 70 "Permission denied".
int device_error_of_win32(DWORD error);
// A refused start of the interpreter: 7 "Out of memory" for lack of memory,
// 5 "Illegal function call" for anything else.
int launch_error_of_win32(DWORD error);

}  // namespace platform

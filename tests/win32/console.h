// The console the Windows-side tests run in (wine's, in a terminal, set up
// by run_in_console.py): its screen buffer read back cell by cell and its
// input fed with records.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace test_console {

inline HANDLE open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The console's screen buffer, blanked in attribute 07 at the start of each
// test.
struct Screen {
  HANDLE out = open_console(L"CONOUT$");

  Screen() {
    for (int row = 1; row <= height(); row++) fill_row(row, L' ', 0x07);
  }
  ~Screen() { CloseHandle(out); }

  CONSOLE_SCREEN_BUFFER_INFO info() const {
    CONSOLE_SCREEN_BUFFER_INFO i{};
    GetConsoleScreenBufferInfo(out, &i);
    return i;
  }
  int width() const { return info().srWindow.Right - info().srWindow.Left + 1; }
  int height() const { return info().srWindow.Bottom - info().srWindow.Top + 1; }

  // The whole visible window: wine reads a part of it back wrong, the whole
  // of it right.
  std::vector<CHAR_INFO> window() const {
    SMALL_RECT area = info().srWindow;
    std::vector<CHAR_INFO> cells(static_cast<size_t>(width() * height()));
    ReadConsoleOutputW(out, cells.data(),
                       COORD{static_cast<SHORT>(width()), static_cast<SHORT>(height())},
                       COORD{0, 0}, &area);
    return cells;
  }
  CHAR_INFO cell(int row, int column) const {
    return window()[static_cast<size_t>((row - 1) * width() + (column - 1))];
  }
  std::wstring text(int row) const {
    const std::vector<CHAR_INFO> cells = window();
    std::wstring line;
    for (int column = 1; column <= width(); column++) {
      line.push_back(cells[static_cast<size_t>((row - 1) * width() + column - 1)].Char.UnicodeChar);
    }
    return line;
  }
  void fill_row(int row, wchar_t c, WORD attribute) {
    const COORD start{info().srWindow.Left, static_cast<SHORT>(info().srWindow.Top + row - 1)};
    DWORD done = 0;
    FillConsoleOutputCharacterW(out, c, static_cast<DWORD>(width()), start, &done);
    FillConsoleOutputAttribute(out, attribute, static_cast<DWORD>(width()), start, &done);
  }
};

// A key press as the console records it: down, then up.
inline std::vector<INPUT_RECORD> key_press(WORD virtual_key, wchar_t c, DWORD control_state = 0) {
  std::vector<INPUT_RECORD> records;
  for (BOOL down : {TRUE, FALSE}) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    r.Event.KeyEvent.uChar.UnicodeChar = c;
    r.Event.KeyEvent.dwControlKeyState = control_state;
    records.push_back(r);
  }
  return records;
}

inline void type_into(HANDLE in, const std::vector<INPUT_RECORD>& records) {
  DWORD written = 0;
  WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &written);
}

}  // namespace test_console

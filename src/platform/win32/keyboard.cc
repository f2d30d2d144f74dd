// The keyboard on a Windows console: the console's input records, read with
// processed input off so that Ctrl+C, Ctrl+S and Ctrl+P arrive as keys, and
// the console control events, which stand for keys (Ctrl+C, Ctrl+Break) or
// end the run (the window closed, log-off, shut-down).
//
// The control handler runs on a thread of its own that the system starts:
// it only sets flags and an event, so that a sleeping wait() wakes at once;
// the real work is done on the main thread at the next poll() or wait().
#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/win32/win32.h"

namespace platform {

namespace {

// Keys kept for the launched command and the prompt.
// Keys kept for the command: two records a key (press and release), so a
// 1,500-character paste fits whole.
constexpr size_t MAX_TYPEAHEAD_RECORDS = 8192;
// How long the closing prompt waits for the release of the key that ended
// it (the rest of it is the user's then).
constexpr ULONGLONG REST_OF_KEY_MS = 250;

// The tone waits need a timer finer than the system's default tick of
// 15.6 ms (a tone period lasts 1.7 ms): a high-resolution waitable timer.
// Not timeBeginPeriod: winmm.dll, linked in, loads the audio drivers at
// the process's start, before the verdict (some 25 ms under wine).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
constexpr int64_t NS_PER_TIMER_UNIT = 100;

using EventFlag = std::atomic<uint8_t>;
static_assert(EventFlag::is_always_lock_free);
EventFlag interrupt_seen{0};
EventFlag end_seen{0};
// While a launched command runs, Ctrl+C and Ctrl+Break are its own.
EventFlag commanding{0};
HANDLE wake_event = nullptr;

}  // namespace

BOOL WINAPI console_control_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (!commanding) interrupt_seen = 1;
      if (wake_event) SetEvent(wake_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      end_seen = 1;
      if (wake_event) SetEvent(wake_event);
      // Returning would let the system end the process at once; the main
      // thread runs the end sequence and exits with status 0 meanwhile
      // (the system waits some seconds for it).
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {

// Keys that are no key press of their own: the shift keys and the lock
// keys, which the PC's hook let go by or swallowed without effect.
bool is_modifier(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_INSERT:
      return true;
    default:
      return false;
  }
}

bool ctrl_held(DWORD state) { return (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0; }
bool alt_held(DWORD state) { return (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0; }

}  // namespace

bool swallowed_record(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
  if (!ctrl_held(k.dwControlKeyState) || !alt_held(k.dwControlKeyState)) return false;
  // AltGr comes as Ctrl+Alt: a key that types a character with it is an
  // ordinary key.
  if (k.uChar.UnicodeChar >= 0x20) return false;
  const WORD vk = k.wVirtualKeyCode;
  return vk == VK_CANCEL || vk == 'C' || vk == VK_PAUSE || vk == 'S';
}

// What a key-down record means to the run; false for records that are no
// key press (key releases, the shift keys, mouse and window events).
bool key_of_record(const INPUT_RECORD& record, Key& key) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
  if (!k.bKeyDown || is_modifier(k.wVirtualKeyCode)) return false;
  const WCHAR c = k.uChar.UnicodeChar;
  const bool ctrl = ctrl_held(k.dwControlKeyState);
  if (k.wVirtualKeyCode == VK_CANCEL || c == CTRL_C || (ctrl && k.wVirtualKeyCode == 'C')) {
    key = Key::break_key;
  } else if (k.wVirtualKeyCode == VK_PAUSE || c == CTRL_S || (ctrl && k.wVirtualKeyCode == 'S')) {
    key = Key::pause_key;
  } else if ((ctrl && k.wVirtualKeyCode == VK_SNAPSHOT) || c == CTRL_P ||
             (ctrl && k.wVirtualKeyCode == 'P')) {
    key = Key::echo_key;
  } else {
    key = Key::other;
  }
  return true;
}

namespace {

class ConsoleKeyboard : public Keyboard {
 public:
  void start_run() override {
    if (!wake_event) wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    interrupt_seen = 0;
    end_seen = 0;
    commanding = 0;
    hook_ = nullptr;
    typeahead_.clear();
    input_ = GetStdHandle(STD_INPUT_HANDLE);
    console_ = input_ != nullptr && input_ != INVALID_HANDLE_VALUE &&
               GetConsoleMode(input_, &recorded_mode_);
    if (console_) enter_run_mode();
    if (!handler_installed_) {
      SetConsoleCtrlHandler(console_control_event, TRUE);
      handler_installed_ = true;
    }
    if (timer_ == nullptr) {
      timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    }
    // Systems before Windows 10 (1803) have no high-resolution timer: the
    // ordinary one, to the system's tick.
    if (timer_ == nullptr) timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  }

  void install_hook(KeyHook hook) override { hook_ = hook; }

  void poll() override {
    take_events();
    if (console_) read_records();
  }

  void wait(int64_t deadline_ns) override {
    if (!interrupt_seen && !end_seen) {
      bool due = false;
      bool timed = false;
      if (deadline_ns >= 0) {
        const int64_t left_ns = deadline_ns - win32_clock()->monotonic_ns();
        due = left_ns <= 0;
        if (!due && timer_ != nullptr) {
          // Relative, in 100 ns units rounded up, so that a wait never
          // ends before its deadline.
          LARGE_INTEGER after{};
          after.QuadPart = -((left_ns + NS_PER_TIMER_UNIT - 1) / NS_PER_TIMER_UNIT);
          timed = SetWaitableTimer(timer_, &after, 0, nullptr, nullptr, FALSE) != 0;
        }
      }
      if (!due) {
        HANDLE handles[3] = {wake_event};
        DWORD count = 1;
        if (timed) handles[count++] = timer_;
        if (console_) handles[count++] = input_;
        DWORD timeout_ms = INFINITE;
        if (deadline_ns >= 0 && !timed) {
          // No timer at all: to the millisecond, rounded up.
          const int64_t left_ns = deadline_ns - win32_clock()->monotonic_ns();
          const int64_t ms = left_ns > 0 ? (left_ns + 999'999) / 1'000'000 : 0;
          timeout_ms = static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
        }
        WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
        if (timed) CancelWaitableTimer(timer_);
      }
    }
    poll();
  }

  bool end_requested() override { return end_seen != 0; }

  void flush_typeahead() override {
    if (console_) FlushConsoleInputBuffer(input_);
    typeahead_.clear();
  }

  void read_key() override {
    while (console_ && !end_seen) {
      if (interrupt_seen.exchange(0)) return;  // Ctrl+C is a key here too
      INPUT_RECORD record{};
      DWORD count = 0;
      if (GetNumberOfConsoleInputEvents(input_, &count) && count > 0) {
        if (!ReadConsoleInputW(input_, &record, 1, &count)) {
          console_lost();
          return;
        }
        Key key{};
        if (count == 1 && key_of_record(record, key)) {
          take_rest_of_key(record);
          return;
        }
        continue;
      }
      HANDLE handles[2] = {wake_event, input_};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_FAILED) {
        console_lost();
        return;
      }
    }
  }

  void hand_over() override {
    if (console_) {
      // Keys still waiting in the console come after those we hold.
      read_records();
      SetConsoleMode(input_, recorded_mode_);
      give_back_typeahead();
    }
    // As system() does: the command alone gets Ctrl+C and Ctrl+Break. A
    // close or log-off is still noted; the run ends once the command has.
    commanding = 1;
  }

  void take_back() override {
    commanding = 0;
    if (console_) {
      // The mode the command left is the one the user keeps.
      DWORD left = 0;
      if (GetConsoleMode(input_, &left)) recorded_mode_ = left;
      enter_run_mode();
    }
  }

  void end_run() override {
    if (console_) {
      read_records();
      SetConsoleMode(input_, recorded_mode_);
      give_back_typeahead();
    }
    // The handler stays: a Ctrl+C in the process's last moments must not
    // turn the exit status 0 into an interrupted end.
    hook_ = nullptr;
  }

 private:
  // Keys one by one, not echoed, Ctrl+C as a key rather than a control
  // event (a console still raises the event for it under some hosts:
  // both mean the same break).
  void enter_run_mode() {
    const DWORD mode = recorded_mode_ & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT |
                                                            ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    SetConsoleMode(input_, mode);
  }

  // The key that ended the prompt is taken whole, nothing of it left for
  // the command or the shell: its release, and the other half of a
  // character beyond the Basic Multilingual Plane (two records, a
  // surrogate pair) with its release. Waited for a moment, as a release
  // follows its press.
  void take_rest_of_key(const INPUT_RECORD& pressed) {
    const WORD key_code = pressed.Event.KeyEvent.wVirtualKeyCode;
    const wchar_t c = pressed.Event.KeyEvent.uChar.UnicodeChar;
    int releases = 1;
    bool low_half = c >= 0xD800 && c <= 0xDBFF;
    const ULONGLONG deadline = GetTickCount64() + REST_OF_KEY_MS;
    while (console_ && (releases > 0 || low_half)) {
      INPUT_RECORD next{};
      DWORD count = 0;
      if (!PeekConsoleInputW(input_, &next, 1, &count)) return;
      if (count == 0) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        if (WaitForSingleObject(input_, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
          return;
        }
        continue;
      }
      if (next.EventType != KEY_EVENT) return;
      const KEY_EVENT_RECORD& k = next.Event.KeyEvent;
      const wchar_t nc = k.uChar.UnicodeChar;
      if (!k.bKeyDown && k.wVirtualKeyCode == key_code) {
        releases--;
      } else if (k.bKeyDown && low_half && nc >= 0xDC00 && nc <= 0xDFFF) {
        low_half = false;
        releases++;
      } else {
        return;  // another key: the user's, left for them
      }
      ReadConsoleInputW(input_, &next, 1, &count);
    }
  }

  void console_lost() {
    console_ = false;
    end_seen = 1;
  }

  void take_events() {
    if (interrupt_seen.exchange(0)) deliver(Key::break_key, nullptr);
  }

  void read_records() {
    for (;;) {
      DWORD waiting = 0;
      if (!GetNumberOfConsoleInputEvents(input_, &waiting)) {
        console_lost();
        return;
      }
      if (waiting == 0) return;
      INPUT_RECORD records[64];
      DWORD count = 0;
      if (!ReadConsoleInputW(input_, records, 64, &count)) {
        console_lost();
        return;
      }
      for (DWORD i = 0; i < count; i++) {
        Key key{};
        if (swallowed_record(records[i])) {
          // Pressed and released, it is neither the run's nor kept.
          continue;
        }
        if (key_of_record(records[i], key)) {
          deliver(key, &records[i]);
        } else if (records[i].EventType == KEY_EVENT && !releases_own_key(records[i])) {
          // Releases and shift keys go with the keys they belong to; those
          // of the run's own keys stay with them. Given back, a Ctrl+C
          // release would be a Ctrl+C to the console, which throws the
          // input away.
          keep(records[i]);
        }
      }
    }
  }

  static bool releases_own_key(const INPUT_RECORD& record) {
    INPUT_RECORD pressed = record;
    pressed.Event.KeyEvent.bKeyDown = TRUE;
    Key key{};
    return key_of_record(pressed, key) && key != Key::other;
  }

  void deliver(Key key, const INPUT_RECORD* record) {
    // Before the run watches the keyboard, its own keys mean nothing yet
    // and other keys are kept for later.
    const bool kept = hook_ ? hook_(key) : key == Key::other;
    if (kept && record != nullptr && key != Key::break_key) keep(*record);
  }

  void keep(const INPUT_RECORD& record) {
    if (typeahead_.size() < MAX_TYPEAHEAD_RECORDS) typeahead_.push_back(record);
  }

  // The keys the run did not take go back into the console's input (read
  // empty just before), for the command or the prompt that reads it next.
  void give_back_typeahead() {
    bool any_press = false;
    for (const INPUT_RECORD& r : typeahead_) {
      if (r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.uChar.UnicodeChar != 0) any_press = true;
    }
    if (any_press) {
      DWORD written = 0;
      WriteConsoleInputW(input_, typeahead_.data(), static_cast<DWORD>(typeahead_.size()),
                         &written);
    }
    typeahead_.clear();
  }

  KeyHook hook_ = nullptr;
  HANDLE input_ = nullptr;
  bool console_ = false;
  bool handler_installed_ = false;
  HANDLE timer_ = nullptr;  // for the waits with a deadline
  DWORD recorded_mode_ = 0;
  std::vector<INPUT_RECORD> typeahead_;
};

}  // namespace

Keyboard* win32_keyboard() {
  static ConsoleKeyboard keyboard;
  return &keyboard;
}

}  // namespace platform

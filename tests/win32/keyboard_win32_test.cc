// The console keyboard against a real console's input: records written
// into it, the run's mode set and put back, kept keys given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/win32/win32.h"
#include "win32/console.h"

namespace {

using platform::Key;
using test_console::key_press;

// Tests console keys in two layers. key_of_record and swallowed_record judge single records
// without a console; the KeyboardRun tests put records into the real input buffer, or raise
// control events, and watch the keyboard from win32_keyboard. There poll or wait takes the input
// and calls the hook take_own_keys, which logs the key in the shared vector seen and returns true
// for a key to be kept; hand_over writes the kept keys back to the console for a command, and
// take_back returns the input to the run. The fixture brackets each test with start_run and
// end_run.
TEST(ConsoleKeys, WhatEachRecordMeans) {
  constexpr DWORD CTRL = LEFT_CTRL_PRESSED;
  struct Case {
    const char* name;
    WORD virtual_key;
    wchar_t c;
    DWORD state;
    bool is_key;
    Key key;
  } cases[] = {
      {"Ctrl+C", 'C', 0x03, CTRL, true, Key::break_key},
      {"Ctrl+C, right Ctrl", 'C', 0x03, RIGHT_CTRL_PRESSED, true, Key::break_key},
      {"Ctrl+Break", VK_CANCEL, 0, CTRL, true, Key::break_key},
      {"Ctrl+S", 'S', 0x13, CTRL, true, Key::pause_key},
      {"Pause", VK_PAUSE, 0, 0, true, Key::pause_key},
      {"Ctrl+P", 'P', 0x10, CTRL, true, Key::echo_key},
      {"Ctrl+PrtSc", VK_SNAPSHOT, 0, CTRL, true, Key::echo_key},
      {"plain c", 'C', L'c', 0, true, Key::other},
      {"space", VK_SPACE, L' ', 0, true, Key::other},
      {"Enter", VK_RETURN, L'\r', 0, true, Key::other},
      {"PrtSc alone", VK_SNAPSHOT, 0, 0, true, Key::other},
      {"Shift", VK_SHIFT, 0, SHIFT_PRESSED, false, Key::other},
      {"Ctrl", VK_CONTROL, 0, CTRL, false, Key::other},
      {"Alt", VK_MENU, 0, LEFT_ALT_PRESSED, false, Key::other},
      {"Caps Lock", VK_CAPITAL, 0, 0, false, Key::other},
      {"Num Lock", VK_NUMLOCK, 0, 0, false, Key::other},
  };
  for (const Case& c : cases) {
    const std::vector<INPUT_RECORD> press = key_press(c.virtual_key, c.c, c.state);
    // Set afresh for each case, so a key left by the case before can't pass for this one's.
    Key key = Key::other;
    EXPECT_EQ(platform::key_of_record(press[0], key), c.is_key) << c.name;
    if (c.is_key) {
      EXPECT_EQ(key, c.key) << c.name;
    }
    // press[1] is the release: a key counts once, when it goes down.
    EXPECT_FALSE(platform::key_of_record(press[1], key)) << c.name << " released";
  }
  // A record that is no key event at all is refused as well.
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  Key key{};
  EXPECT_FALSE(platform::key_of_record(focus, key));
}

// AltGr arrives as left Ctrl with right Alt, so the modifiers alone can't decide. The character
// does: C with that state is swallowed when it carries 0, but kept when it carries 0xA9, which is
// text being typed.
TEST(ConsoleKeys, CtrlAltWithTheBreakOrPauseKeyIsSwallowed) {
  constexpr DWORD CTRL_ALT = LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED;
  struct Case {
    const char* name;
    WORD virtual_key;
    wchar_t c;
    DWORD state;
    bool swallowed;
  } cases[] = {
      {"Ctrl+Alt+C", 'C', 0, CTRL_ALT, true},
      {"Ctrl+Alt+Break", VK_CANCEL, 0, CTRL_ALT, true},
      {"Ctrl+Alt+S", 'S', 0, CTRL_ALT, true},
      {"Ctrl+Alt+Pause", VK_PAUSE, 0, CTRL_ALT, true},
      {"Ctrl+right Alt+C", 'C', 0, LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED, true},
      {"AltGr typing a character", 'C', 0xA9, LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED, false},
      {"Ctrl+Alt+P stays the echo", 'P', 0, CTRL_ALT, false},
      {"Ctrl+C", 'C', 0x03, LEFT_CTRL_PRESSED, false},
      {"Alt+C", 'C', L'c', LEFT_ALT_PRESSED, false},
  };
  for (const Case& c : cases) {
    const std::vector<INPUT_RECORD> press = key_press(c.virtual_key, c.c, c.state);
    EXPECT_EQ(platform::swallowed_record(press[0]), c.swallowed) << c.name;
    // The release goes the way of its press, so that no half of a swallowed key stays behind.
    EXPECT_EQ(platform::swallowed_record(press[1]), c.swallowed) << c.name << " released";
  }
}

// The hook is a plain function with no context argument, so it reports through this global, which
// SetUp empties before each test.
std::vector<Key> seen;
// True leaves the key with the keyboard, to go back to the console at hand_over; false means the
// run has used it up.
bool take_own_keys(Key key) {
  seen.push_back(key);
  return key == Key::other;
}

struct KeyboardRun : ::testing::Test {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  platform::Keyboard* kb = platform::win32_keyboard();
  DWORD mode_before = 0;

  // The mode is read before start_run changes it, as a later test compares against it. Old input
  // and old log entries are dropped before the hook goes in, so that a test sees only its own
  // keys.
  void SetUp() override {
    ASSERT_TRUE(GetConsoleMode(in, &mode_before)) << "standard input is no console";
    FlushConsoleInputBuffer(in);
    seen.clear();
    kb->start_run();
    kb->install_hook(take_own_keys);
  }
  // Puts the console's mode back, then drops whatever the test left unread, so nothing typed here
  // reaches the next test or the shell.
  void TearDown() override {
    kb->end_run();
    FlushConsoleInputBuffer(in);
  }

  // Empties the input buffer and returns the characters of the key presses in it. Releases and
  // other events are removed too but not reported, so a second call finds nothing.
  std::vector<wchar_t> pending_characters() {
    std::vector<wchar_t> chars;
    DWORD waiting = 0;
    GetNumberOfConsoleInputEvents(in, &waiting);
    // One more than needed, so the vector is never empty.
    std::vector<INPUT_RECORD> records(waiting + 1);
    DWORD n = 0;
    // ReadConsoleInputW blocks until there is input, so it is called only when something waits;
    // otherwise n stays 0.
    if (waiting > 0) ReadConsoleInputW(in, records.data(), waiting, &n);
    for (DWORD i = 0; i < n; i++) {
      if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) {
        chars.push_back(records[i].Event.KeyEvent.uChar.UnicodeChar);
      }
    }
    return chars;
  }
};

TEST_F(KeyboardRun, TheRunsModeHasProcessedInputLineInputAndEchoOff) {
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(in, &mode));
  EXPECT_EQ(mode & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
  // Ended early to see the old mode come back.
  kb->end_run();
  ASSERT_TRUE(GetConsoleMode(in, &mode));
  EXPECT_EQ(mode, mode_before);
  // Opens a run again for the end_run in TearDown.
  kb->start_run();
}

TEST_F(KeyboardRun, KeysFromTheConsoleReachTheHookAndKeptOnesGoBack) {
  std::vector<INPUT_RECORD> typed;
  for (auto press : {key_press('A', L'a'), key_press('S', 0x13, LEFT_CTRL_PRESSED),
                     key_press('C', 0x03, LEFT_CTRL_PRESSED), key_press('B', L'b'),
                     key_press('P', 0x10, LEFT_CTRL_PRESSED)}) {
    typed.insert(typed.end(), press.begin(), press.end());
  }
  test_console::type_into(in, typed);
  kb->poll();
  // Five presses make ten records but five calls: the hook hears of no release.
  EXPECT_EQ(seen, (std::vector<Key>{Key::other, Key::pause_key, Key::break_key, Key::other,
                                    Key::echo_key}));
  kb->hand_over();
  EXPECT_EQ(pending_characters(), (std::vector<wchar_t>{L'a', L'b'}))
      << "the keys the run did not take, in order, for the command";
  // Pairs with hand_over, so that TearDown ends a run that owns its input again.
  kb->take_back();
}

TEST_F(KeyboardRun, CtrlAltBreakNeitherReachesTheHookNorStays) {
  std::vector<INPUT_RECORD> typed;
  for (auto press :
       {key_press('A', L'a'), key_press('C', 0, LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED),
        key_press(VK_PAUSE, 0, LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED), key_press('B', L'b')}) {
    typed.insert(typed.end(), press.begin(), press.end());
  }
  test_console::type_into(in, typed);
  kb->poll();
  // Only the two letters arrive: the swallowed keys are not even offered to the hook as
  // Key::other.
  EXPECT_EQ(seen, (std::vector<Key>{Key::other, Key::other}));
  kb->hand_over();
  EXPECT_EQ(pending_characters(), (std::vector<wchar_t>{L'a', L'b'}));
  kb->take_back();
}

TEST_F(KeyboardRun, AWaitEndsWhenAKeyArrives) {
  platform::Clock* clock = platform::win32_clock();
  const int64_t start = clock->monotonic_ns();
  test_console::type_into(in, key_press('S', 0x13, LEFT_CTRL_PRESSED));
  // The deadline is an absolute time on the monotonic clock. It lies ten seconds off and the check
  // allows five, which tells a wait woken by the key from one that ran out, even on a slow
  // machine.
  kb->wait(start + 10'000'000'000);
  EXPECT_LT(clock->monotonic_ns() - start, 5'000'000'000);
  // No poll comes before this: wait itself passes the key to the hook.
  EXPECT_EQ(seen, std::vector<Key>{Key::pause_key});
}

TEST_F(KeyboardRun, AWaitWithNothingTypedLastsToItsDeadline) {
  platform::Clock* clock = platform::win32_clock();
  const int64_t start = clock->monotonic_ns();
  kb->wait(start + 30'000'000);
  EXPECT_GE(clock->monotonic_ns() - start, 30'000'000);
  EXPECT_TRUE(seen.empty());
}

TEST_F(KeyboardRun, ACtrlCControlEventIsTheBreak) {
  // As the console sends it when Ctrl+C is not read as a key (wine's does
  // under a terminal).
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  platform::Clock* clock = platform::win32_clock();
  // The event arrives on another thread, at a time the test can't know. The loop allows for a wait
  // that returns early, and the fixed deadline keeps it from running on for ever.
  const int64_t deadline = clock->monotonic_ns() + 10'000'000'000;
  while (seen.empty() && clock->monotonic_ns() < deadline) kb->wait(deadline);
  EXPECT_EQ(seen, std::vector<Key>{Key::break_key});
}

// Thread body for the test below. The event number travels inside the pointer argument itself, so
// there is no memory to keep alive for the thread.
DWORD WINAPI send_control_event(void* event) {
  platform::console_control_event(static_cast<DWORD>(reinterpret_cast<uintptr_t>(event)));
  return 0;
}

TEST_F(KeyboardRun, ClosingTheWindowLogOffAndShutDownEndTheRun) {
  // As the system calls the handler: on a thread of its own, which is not
  // to return before the process has ended its run.
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    // A new run for each event: the request to end left by the event before must be gone, which
    // the assertion below checks. The hook is installed again after it, in the same order as in
    // SetUp.
    kb->start_run();
    kb->install_hook(take_own_keys);
    ASSERT_FALSE(kb->end_requested());
    HANDLE thread =
        CreateThread(nullptr, 0, send_control_event,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    platform::Clock* clock = platform::win32_clock();
    const int64_t deadline = clock->monotonic_ns() + 10'000'000'000;
    while (!kb->end_requested() && clock->monotonic_ns() < deadline) kb->wait(deadline);
    EXPECT_TRUE(kb->end_requested()) << "event " << event;
    EXPECT_LT(clock->monotonic_ns(), deadline) << "the wait woke for event " << event;
    // A timeout of 0 only looks: WAIT_TIMEOUT means the thread is still inside
    // console_control_event.
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the handler holds the process for its end";
    // Gives up the handle only; the thread itself stays held in the handler.
    CloseHandle(thread);
  }
}

// Between hand_over and take_back control events are dropped, not saved up: the poll after
// take_back finds nothing. The last Ctrl+Break, sent after take_back, reaches the hook as usual.
TEST_F(KeyboardRun, WhileACommandRunsCtrlCIsItsOwn) {
  kb->hand_over();
  platform::console_control_event(CTRL_C_EVENT);
  platform::console_control_event(CTRL_BREAK_EVENT);
  kb->take_back();
  kb->poll();
  EXPECT_TRUE(seen.empty());
  platform::console_control_event(CTRL_BREAK_EVENT);
  kb->poll();
  EXPECT_EQ(seen, std::vector<Key>{Key::break_key}) << "and the run's again after it";
}

TEST_F(KeyboardRun, ReadKeyTakesOneKeyPress) {
  std::vector<INPUT_RECORD> typed = key_press(VK_SHIFT, 0, SHIFT_PRESSED);
  for (auto press : {key_press('X', L'x'), key_press('Y', L'y')}) {
    typed.insert(typed.end(), press.begin(), press.end());
  }
  // Six records go in: shift, X and Y, each down and up. read_key takes the first four, so the two
  // of Y are left.
  test_console::type_into(in, typed);
  kb->read_key();
  DWORD waiting = 0;
  // Counted first, as pending_characters empties the buffer.
  GetNumberOfConsoleInputEvents(in, &waiting);
  EXPECT_EQ(waiting, 2u) << "the release of the key taken is taken with it";
  EXPECT_EQ(pending_characters(), std::vector<wchar_t>{L'y'}) << "the shift key is no key press";
}

// A character beyond the Basic Multilingual Plane comes as two records, a
// surrogate pair: the prompt takes both, with their releases.
TEST_F(KeyboardRun, ReadKeyTakesAWholeCharacter) {
  // 0xD83D and 0xDE00 together are U+1F600. Taking only the first half would leave 0xDE00 in the
  // buffer as a broken character ahead of the z.
  std::vector<INPUT_RECORD> typed;
  for (auto press :
       {key_press(VK_PACKET, 0xD83D), key_press(VK_PACKET, 0xDE00), key_press('Z', L'z')}) {
    typed.insert(typed.end(), press.begin(), press.end());
  }
  test_console::type_into(in, typed);
  kb->read_key();
  EXPECT_EQ(pending_characters(), std::vector<wchar_t>{L'z'});
}

}  // namespace

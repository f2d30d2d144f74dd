#include "launch/break_keys.h"

#include <atomic>

#include "launch/ending.h"

namespace {

// The request flags. The keyboard service may raise them from a signal
// handler, so they must be lock-free single bytes; check_break takes the
// pending flag in one exchange so that a key arriving during the check is
// never lost.
using Flag = std::atomic<uint8_t>;
static_assert(Flag::is_always_lock_free);
Flag pending_request{0};
Flag break_request{0};
Flag pause_request{0};
Flag echo_request{0};
// Kept by check_break, read by the hook: while paused the keys end the
// pause instead of doing what they usually do.
Flag paused{0};

// The rest belongs to the main thread.
struct BreakKeysState {
  bool hook_installed;
  bool printer_echo;
};
BreakKeysState state{};

platform::Keyboard& keyboard() { return *platform::machine().keyboard; }

}  // namespace

void reset_break_keys() {
  pending_request = 0;
  break_request = 0;
  pause_request = 0;
  echo_request = 0;
  paused = 0;
  state = BreakKeysState{};
}

// Whether the keys so far leave the run paused: a pause in force or one
// asked for and not yet taken, each pause request turning it over. The
// keyboard may hand over several keys from one read (a console that held
// its input a while gives the pause key and the key after it together):
// the key after the pause key ends the pause as it would a moment later.
bool paused_by_keys() { return (paused != 0) != (pause_request != 0); }

bool keyboard_hook(platform::Key key) {
  switch (key) {
    case platform::Key::echo_key:
      echo_request = 1;
      pending_request = 1;
      return false;
    case platform::Key::pause_key:
      if (!paused_by_keys()) {
        pause_request = pause_request ? 0 : 1;
        pending_request = 1;
      }
      return false;
    case platform::Key::break_key:
      if (paused) {
        pause_request = 1;
      } else {
        break_request = 1;
      }
      pending_request = 1;
      return false;
    case platform::Key::other:
      if (!paused_by_keys()) return true;
      pause_request = pause_request ? 0 : 1;
      pending_request = 1;
      return false;
  }
  return true;
}

void check_break() {
  platform::Keyboard& kb = keyboard();
  if (!state.hook_installed) {
    kb.install_hook(keyboard_hook);
    state.hook_installed = true;
  }
  kb.poll();
  if (kb.end_requested()) end_without_prompt();
  bool broke = false;
  for (;;) {
    if (pending_request.exchange(0)) {
      if (echo_request) {
        echo_request = 0;
        pending_request = 1;
        state.printer_echo = !state.printer_echo;
        continue;
      }
      if (pause_request) {
        pause_request = 0;
        pending_request = 1;
        paused = paused ? 0 : 1;
        continue;
      }
      if (break_request) {
        break_request = 0;
        pending_request = 1;
        broke = true;
        paused = 0;
      }
    }
    if (!paused) break;
    // Halted until a key ends the pause: the keyboard wakes us, nothing
    // spins meanwhile.
    kb.wait(-1);
    if (kb.end_requested()) end_without_prompt();
  }
  if (broke) break_ending();
}

void wait_for_event(int64_t deadline_ns) {
  platform::Keyboard& kb = keyboard();
  if (!kb.end_requested()) kb.wait(deadline_ns);
  if (kb.end_requested()) end_without_prompt();
}

bool printer_echo_on() { return state.printer_echo; }

void stop_printer_echo() { state.printer_echo = false; }

void echo_to_printer(const uint8_t* bytes, size_t count) {
  int error = platform::machine().host->write_printer(bytes, count);
  if (error != 0) device_error(error);
}

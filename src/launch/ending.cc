#include "launch/ending.h"

#include <new>
#include <system_error>

#include "platform/errors.h"

namespace {

// The main thread's alone, as every ending is raised and carried out there.
struct EndingState {
  int line;
  // Set once an ending has begun: device failures met from then on are
  // ignored, and a further ending only finishes the one under way.
  bool begun;
  int next_item;  // the next item of the end sequence
};
EndingState state{};

}  // namespace

void begin_line(int number) { state.line = number; }
int current_line() { return state.line; }

__attribute__((noinline)) void fatal_error(int number) {
  throw Ending{EndingKind::error, number, StartUpFailure{}, __builtin_return_address(0)};
}

__attribute__((noinline)) void device_error(int number) {
  if (state.begun) return;
  throw Ending{EndingKind::error, number, StartUpFailure{}, __builtin_return_address(0)};
}

void end_without_prompt() { throw Ending{EndingKind::without_prompt}; }

void break_ending() { throw Ending{EndingKind::break_key}; }

void start_up_failure(StartUpFailure failure) {
  throw Ending{EndingKind::start_up_failure, 0, failure, nullptr};
}

__attribute__((noinline)) Ending unexpected_ending(const std::exception& raised) {
  int number = platform::ILLEGAL_FUNCTION_CALL;
  if (dynamic_cast<const std::bad_alloc*>(&raised) != nullptr) {
    number = platform::OUT_OF_MEMORY;
  } else if (const auto* failed = dynamic_cast<const std::system_error*>(&raised)) {
    if (failed->code() == std::errc::resource_unavailable_try_again ||
        failed->code() == std::errc::not_enough_memory) {
      number = platform::OUT_OF_MEMORY;
    }
  }
  return Ending{EndingKind::error, number, StartUpFailure{}, __builtin_return_address(0)};
}

void reset_ending_state() { state = EndingState{}; }

bool begin_ending() {
  const bool first = !state.begun;
  state.begun = true;
  return first;
}

bool ending_begun() { return state.begun; }

int next_end_item(int count) {
  if (state.next_item >= count) return -1;
  return state.next_item++;
}

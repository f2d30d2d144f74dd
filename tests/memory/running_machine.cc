/*
 * Turns exceptions leaving a body into endings of the run.
 */
#include "memory/running_machine.h"

#include <exception>

bool ends_run(const std::function<void()>& body) {
  try {
    body();
  } catch (const Ending& ending) {
    carry_out_ending(ending);
    return true;
  } catch (const std::exception& raised) {
    // Any other thrown type passes through to the caller.
    carry_out_ending(unexpected_ending(raised));
    return true;
  }
  return false;
}

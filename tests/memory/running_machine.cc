/*
 * Catches only Ending; any other exception passes through to the caller.
 */
#include "memory/running_machine.h"

bool ends_run(const std::function<void()>& body) {
  try {
    body();
  } catch (const Ending& ending) {
    carry_out_ending(ending);
    return true;
  }
  return false;
}

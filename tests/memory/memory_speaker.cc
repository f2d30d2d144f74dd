/*
 * Logs each sound and silence with the virtual time of the call, and answers when sound is heard
 * from settings or the last sound logged.
 */
#include "memory/memory_machine.h"

namespace memory {

void MemorySpeaker::sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) {
  sounds.push_back({epoch_ns, start_period, divisor, periods, clock_.now_ns});
}

void MemorySpeaker::silence() { silences.push_back(clock_.now_ns); }

int64_t MemorySpeaker::sound_heard_ns() {
  heard_asked++;
  // A negative heard_after_ns, or no sound yet, gives the fixed heard_ns.
  if (heard_after_ns < 0 || sounds.empty()) return heard_ns;
  const Sound& last = sounds.back();
  return platform::period_start_ns(last.epoch_ns, last.start_period + last.periods) +
         heard_after_ns;
}

}  // namespace memory

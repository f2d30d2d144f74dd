#include "memory/memory_machine.h"

namespace memory {

void MemorySpeaker::sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) {
  sounds.push_back({epoch_ns, start_period, divisor, periods, clock_.now_ns});
}

void MemorySpeaker::silence() { silences.push_back(clock_.now_ns); }

}  // namespace memory

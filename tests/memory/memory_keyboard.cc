/*
 * Plays key presses on the virtual clock. Presses wait in time order until poll or wait delivers
 * those due to the hook, while read_key takes the next one directly, past the hook.
 */
#include <algorithm>
#include <stdexcept>

#include "memory/memory_machine.h"

namespace memory {

void MemoryKeyboard::press(platform::Key key, int64_t at_ns) {
  const Press p{at_ns == 0 ? clock_.now_ns : at_ns, key};
  // In time order; presses at the same moment keep the order they came in.
  auto at = std::upper_bound(presses.begin(), presses.end(), p,
                             [](const Press& a, const Press& b) { return a.at_ns < b.at_ns; });
  presses.insert(at, p);
}

void MemoryKeyboard::deliver_due() {
  while (!presses.empty() && presses.front().at_ns <= clock_.now_ns) {
    platform::Key key = presses.front().key;
    // Removed before the hook runs, so a hook that throws does not get the same key again.
    presses.pop_front();
    if (hook && hook(key)) kept.push_back(key);
  }
}

void MemoryKeyboard::poll() { deliver_due(); }

void MemoryKeyboard::wait(int64_t deadline_ns) {
  waits++;
  // -1 stands for nothing to come. The earlier of press and end request wins: at time 5 with a
  // press at 7 and a deadline of 9, the clock moves to 7.
  int64_t next = presses.empty() ? -1 : presses.front().at_ns;
  if (end_request_at_ns >= 0 && (next < 0 || end_request_at_ns < next)) next = end_request_at_ns;
  if (next >= 0 && (deadline_ns < 0 || next <= deadline_ns)) {
    if (next > clock_.now_ns) clock_.now_ns = next;
  } else if (deadline_ns >= 0) {
    if (deadline_ns > clock_.now_ns) clock_.now_ns = deadline_ns;
  } else {
    // A real wait would never return here, so the test fails instead.
    throw std::logic_error("wait without deadline and nothing left to happen");
  }
  deliver_due();
}

bool MemoryKeyboard::end_requested() {
  return end_request_at_ns >= 0 && end_request_at_ns <= clock_.now_ns;
}

// Drops presses already due without showing them to the hook; later ones stay.
void MemoryKeyboard::flush_typeahead() {
  flushes++;
  kept.clear();
  while (!presses.empty() && presses.front().at_ns <= clock_.now_ns) presses.pop_front();
}

void MemoryKeyboard::read_key() {
  keys_read++;
  if (while_reading_key) while_reading_key();
  if (presses.empty()) return;
  if (presses.front().at_ns > clock_.now_ns) clock_.now_ns = presses.front().at_ns;
  presses.pop_front();
}

}  // namespace memory

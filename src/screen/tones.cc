// The tone queue, played on the monotonic clock. Nothing ticks: the queue
// knows when each tone starts and ends, so whenever it is looked at it is
// first brought up to the tone period the clock has reached, and every wait
// sleeps until the exact instant its condition ends. The speaker is handed
// each tone with its place on the timeline when the tone is queued, so that
// it can render the whole sound ahead of time, back to back.
//
// The audio device is waited for at one place only: the bell waits until
// the sound before it has been heard. That wait answers keys and signals as
// any other, and gives the audio stack AUDIO_PATIENCE_NS: a stack that takes
// longer (a device that blocks on open, a server that does not answer) is
// done without for the rest of the run, which goes on in silence as with no
// device at all. A server with a long buffer names when the sound will have
// been heard: that instant is waited for, up to AUDIO_LATENCY_LIMIT_NS
// beyond the patience. A release waits for nothing.
#include "screen/tones.h"

#include <cmath>
#include <cstdint>

#include "launch/break_keys.h"
#include "launch/ending.h"
#include "platform/errors.h"
#include "platform/machine.h"

namespace {

using platform::ILLEGAL_FUNCTION_CALL;

constexpr uint8_t BELL = 7;

// D = 22 x duration: 32 tone periods a clock tick, counted as 22 and a half
// (n = D + D / 2 gives 33 periods a tick).
constexpr float HALF_PERIODS_PER_TICK = 22.0f;
constexpr float MAX_DURATION_TICKS = 65535.0f;
constexpr int MAX_TONE_PERIODS = 65535;

// The divisor of the speaker's timer channel for a frequency, and the range
// of frequencies whose divisor fits its 16-bit counter. The dividend is the
// rounded figure the divisor has always been worked out with, 2 below the
// timer's true input clock (TIMER_INPUT_HZ), which is what the tone then
// sounds at and what the tone periods are timed by.
constexpr int DIVISOR_DIVIDEND = 1193180;
constexpr int LOWEST_FREQUENCY_HZ = 37;
// A rest drives the speaker far above hearing.
constexpr int REST_DIVISOR = 18;

// The queue holds 38 waiting tones besides the one sounding.
constexpr int MAX_WAITING_TONES = 38;
constexpr int QUEUE_SLOTS = MAX_WAITING_TONES + 1;

constexpr int64_t AUDIO_PATIENCE_NS = 250'000'000;
constexpr int64_t AUDIO_LATENCY_LIMIT_NS = 2'000'000'000;
// How soon a wait asks the device again when it cannot tell when it will
// be done.
constexpr int64_t AUDIO_POLL_NS = 2'000'000;

// The sweep: i from 1 while i <= 500 in steps of 20, frequency 300 + i.
constexpr float SWEEP_FIRST = 1.0f;
constexpr float SWEEP_LAST = 500.0f;
constexpr float SWEEP_STEP = 20.0f;
constexpr float SWEEP_BASE_HZ = 300.0f;
constexpr float SWEEP_DURATION_TICKS = 1.0f;

struct QueuedTone {
  int64_t start_period;  // counted from the queue's epoch
  int periods;
  int divisor;
};

// Tones that have ended are dropped at once, so the front is the sounding
// tone, or the first one to sound when playing has just begun.
struct ToneQueue {
  QueuedTone slots[QUEUE_SLOTS];
  int front;
  int count;
  bool active;
  int64_t epoch_ns;  // tone period p begins at period_start_ns(epoch_ns, p)
  int64_t period;    // the period the clock had reached when last looked at
};
ToneQueue queue{};
// The audio stack has held a wait past its patience: no sound from now on.
bool audio_stalled = false;

platform::Machine& machine() { return platform::machine(); }

QueuedTone& tone_at(int index) { return queue.slots[(queue.front + index) % QUEUE_SLOTS]; }
int64_t end_period(const QueuedTone& tone) { return tone.start_period + tone.periods; }

int64_t period_start_ns(int64_t period) {
  return platform::period_start_ns(queue.epoch_ns, period);
}

int64_t period_reached(int64_t now_ns) { return platform::period_reached(queue.epoch_ns, now_ns); }

// The queue as it stands at the current tone period. Every period boundary
// passed since the last look is the playing step once: the sounding tone
// loses a period, the next starts when it has none left, and playing stops
// when the queue runs dry. The speaker was told where the sound ends, so
// stopping needs nothing more of it.
void advance() {
  if (!queue.active) return;
  int64_t reached = period_reached(machine().clock->monotonic_ns());
  if (reached > queue.period) queue.period = reached;
  while (queue.count > 0 && end_period(tone_at(0)) <= queue.period) {
    queue.front = (queue.front + 1) % QUEUE_SLOTS;
    queue.count--;
  }
  if (queue.count == 0) queue.active = false;
}

bool front_sounding() { return queue.count > 0 && tone_at(0).start_period <= queue.period; }

// The wait before a tone is queued lasts while two or more tones wait or the
// sounding tone has two or more periods left. It ends in the last period of
// the second tone from the back (or of the only one): one tone then waits
// behind a tone about to end.
int64_t queue_wait_end_period() {
  int index = queue.count >= 2 ? queue.count - 2 : 0;
  return end_period(tone_at(index)) - 1;
}

void wait_until_period(int64_t period) { wait_for_event(period_start_ns(period)); }

void stall_audio() {
  audio_stalled = true;
  machine().speaker->silence();
}

// Waits until the speaker says the sound is done (an instant, reached), at
// most AUDIO_PATIENCE_NS.
template <typename DoneAt>
void wait_for_audio(DoneAt done_at) {
  if (audio_stalled) return;
  const int64_t patience_ends_ns = machine().clock->monotonic_ns() + AUDIO_PATIENCE_NS;
  int64_t give_up_ns = patience_ends_ns;
  for (;;) {
    const int64_t done_ns = done_at();
    const int64_t now_ns = machine().clock->monotonic_ns();
    if (done_ns >= 0 && done_ns <= now_ns) return;
    if (done_ns > give_up_ns) {
      const int64_t limit_ns = patience_ends_ns + AUDIO_LATENCY_LIMIT_NS;
      give_up_ns = done_ns < limit_ns ? done_ns : limit_ns;
    }
    if (now_ns >= give_up_ns) {
      stall_audio();
      return;
    }
    const int64_t next_ns = done_ns >= 0 ? done_ns : now_ns + AUDIO_POLL_NS;
    wait_for_event(next_ns < give_up_ns ? next_ns : give_up_ns);
  }
}

// The nearest whole number, ties to even, as rounding does in the default
// mode; kept here rather than taken from the maths library, which the
// program would load for this alone. From 2^23 on every float is whole.
float round_ties_even(float x) {
  constexpr float WHOLE_FROM = 8388608.0f;
  if (!(std::fabs(x) < WHOLE_FROM)) return x;
  const float shift = std::copysign(WHOLE_FROM, x);
  return (x + shift) - shift;
}

}  // namespace

int tone_periods(float duration_ticks) {
  if (std::signbit(duration_ticks) || std::isnan(duration_ticks)) return -1;
  if (round_ties_even(duration_ticks) > MAX_DURATION_TICKS) return -1;
  // Single precision throughout, rounding to nearest with ties to even.
  const float half_periods = round_ties_even(HALF_PERIODS_PER_TICK * duration_ticks);
  const int d = static_cast<int>(half_periods);
  const int n = d + d / 2;
  return n > MAX_TONE_PERIODS ? MAX_TONE_PERIODS : n;
}

void play_tone(int16_t frequency_hz, float duration_ticks) {
  if (std::signbit(duration_ticks) || std::isnan(duration_ticks)) {
    fatal_error(ILLEGAL_FUNCTION_CALL);
  }
  if (duration_ticks == 0.0f) {
    silence_tones();
    return;
  }
  const int periods = tone_periods(duration_ticks);
  if (periods < 0) fatal_error(ILLEGAL_FUNCTION_CALL);
  if (periods == 0) return;

  for (;;) {
    ToneState state = tone_state();
    if (state.waiting_tones < 2 && state.periods_left < 2) break;
    wait_until_period(queue_wait_end_period());
    check_break();
  }
  for (;;) {
    ToneState state = tone_state();
    if (state.waiting_tones < MAX_WAITING_TONES) break;
    // Room comes when the first waiting tone starts.
    wait_until_period(tone_at(front_sounding() ? 1 : 0).start_period);
    check_break();
  }

  int divisor = REST_DIVISOR;
  if (frequency_hz != 0) {
    if (frequency_hz < LOWEST_FREQUENCY_HZ) fatal_error(ILLEGAL_FUNCTION_CALL);
    divisor = DIVISOR_DIVIDEND / frequency_hz;
  }

  advance();
  if (!queue.active) {
    // Playing starts: the first tone at the next tone period, counted from
    // once the speaker is ready (its start may take a while: a fork).
    if (!audio_stalled) machine().speaker->ready();
    queue.epoch_ns = machine().clock->monotonic_ns();
    queue.period = 0;
    queue.front = 0;
    queue.count = 0;
    queue.active = true;
  }
  const int64_t start_period = queue.count == 0 ? 1 : end_period(tone_at(queue.count - 1));
  tone_at(queue.count) = QueuedTone{start_period, periods, divisor};
  queue.count++;
  if (!audio_stalled) machine().speaker->sound(queue.epoch_ns, start_period, divisor, periods);
}

void tone_sweep() {
  check_break();
  for (float i = SWEEP_FIRST; i <= SWEEP_LAST; i = i + SWEEP_STEP) {
    check_break();
    play_tone(static_cast<int16_t>(round_ties_even(SWEEP_BASE_HZ + i)), SWEEP_DURATION_TICKS);
    check_break();
  }
}

void wait_tones_heard() {
  for (;;) {
    advance();
    if (!queue.active) break;
    wait_until_period(end_period(tone_at(queue.count - 1)));
  }
  // The device may play the sound a little behind the timeline.
  platform::Speaker& speaker = *machine().speaker;
  wait_for_audio([&speaker] { return speaker.sound_heard_ns(); });
}

void beep() {
  // No check point here: the bell waits for the sweep, whatever is pressed.
  wait_tones_heard();
  int error = machine().host->write_stdout(&BELL, 1);
  if (error != 0) device_error(error);
}

void silence_tones() {
  machine().speaker->silence();
  queue.front = 0;
  queue.count = 0;
  queue.active = false;
}

bool tones_active() {
  advance();
  return queue.active;
}

ToneState tone_state() {
  advance();
  ToneState state{0, 0, queue.active};
  if (!queue.active) return state;
  if (front_sounding()) {
    state.periods_left = static_cast<int>(end_period(tone_at(0)) - queue.period);
    state.waiting_tones = queue.count - 1;
  } else {
    state.waiting_tones = queue.count;
  }
  return state;
}

void init_tones() {
  queue = ToneQueue{};
  audio_stalled = false;
  machine().speaker->prepare();
}

// The queue's storage is part of the program, so a launch takes nothing
// from it; the audio device is what a launched command may need.
void release_tones() {
  silence_tones();
  machine().speaker->release();
}

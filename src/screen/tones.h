// Tones and the bell. The tone queue lives here and follows the monotonic
// clock: what sounds at any moment is worked out from when each tone was
// handed over, so tones play on while the caller goes on. The speaker only
// makes the sound.
#pragma once

#include <cstdint>

// Tone periods of a duration in clock ticks: D + D / 2, D = 22 x duration
// rounded to even. Negative values for the refusals of play_tone.
int tone_periods(float duration_ticks);

void play_tone(int16_t frequency_hz, float duration_ticks);
void tone_sweep();
void beep();
void silence_tones();
bool tones_active();

// The queue's state now, for waits and tests.
struct ToneState {
  int waiting_tones;
  int periods_left;
  bool active;
};
ToneState tone_state();

// Start of the process: empty queue, speaker off, audio loading begun.
void init_tones();
// Around a launched command: the queue's storage given back and taken again.
void release_tones();
void ready_tones();

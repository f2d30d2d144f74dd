// Tones and the bell. The tone queue lives here and follows the monotonic
// clock: what sounds at any moment is worked out from when each tone was
// handed over, so tones play on while the caller goes on. The speaker only
// makes the sound.
#pragma once

#include <cstdint>

// Tone periods of a duration in clock ticks: D + D / 2 with D = 22 x duration
// rounded to nearest, ties to even (single precision), at most 65535; 0 for
// a duration too short to sound. -1 for the durations play_tone refuses:
// negative (-0 too), not a number, or rounding to more than 65535.
int tone_periods(float duration_ticks);

// Queues one tone (frequency 0 is a rest) and returns while it sounds,
// waiting first while two tones wait or the sounding one has two or more
// periods left. A duration of 0 silences instead. Refusals raise error 5.
void play_tone(int16_t frequency_hz, float duration_ticks);
// 25 rising tones, 301 Hz to 781 Hz; returns while the last ones sound.
void tone_sweep();
// Waits until the tones have ended and their sound has been heard (for a
// bounded time: an audio stack that holds the wait longer is done without),
// then writes the bell byte to standard output; the console's cursor stays.
void beep();
// The wait of the bell alone.
void wait_tones_heard();
void silence_tones();
// True from the start of playing until the queue runs dry or is silenced.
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
// Before a launched command and at the end: silenced and the audio device
// given up. The speaker takes the device again at the next tone.
void release_tones();

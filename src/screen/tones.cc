// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "screen/tones.h"
int tone_periods(float) { std::abort(); }
void play_tone(int16_t, float) { std::abort(); }
void tone_sweep() { std::abort(); }
void beep() { std::abort(); }
void silence_tones() { std::abort(); }
bool tones_active() { std::abort(); }
ToneState tone_state() { std::abort(); }
void init_tones() { std::abort(); }
void release_tones() { std::abort(); }
void ready_tones() { std::abort(); }

// The POSIX speaker that plays in its own process, on an audio output of the
// caller's choosing: the sound process plays through SDL with it, and the
// tools that test and measure the speaker watch and steer their output
// through it. The program's own speaker (posix_speaker()) is the sound
// process's proxy, in sound_process.cc.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "platform/posix/sdl_audio.h"

namespace platform {

// The process's playing speaker, made on output at the first call; later
// calls return the same one.
Speaker* posix_speaker_on(AudioOutput* output);

// The sound stops at cut_ns on the timeline (silence(), for an instant
// told by another process).
void silence_posix_speaker_at(int64_t cut_ns);

// sound_heard_ns() as it stands, for another process to ask with its own
// clock (SoundTimeline::asked_heard_state).
int64_t posix_speaker_heard_state(bool& taking);

// Waits at most timeout_ns until the playing speaker has closed its output,
// after a release; false when it is still open.
bool wait_posix_speaker_closed(int64_t timeout_ns);

}  // namespace platform

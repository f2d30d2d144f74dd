// The POSIX speaker on an audio output of the caller's choosing: the seam
// through which the tools that test and measure the speaker watch and steer
// its output. The program itself plays through SDL (posix_speaker()).
#pragma once

#include "platform/machine.h"
#include "platform/posix/sdl_audio.h"

namespace platform {

// The process's speaker, playing through output; called before any
// posix_speaker(), which then returns the same speaker.
Speaker* posix_speaker_on(AudioOutput* output);

}  // namespace platform

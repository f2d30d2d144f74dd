// The POSIX speaker that plays in its own process, on an audio output of the
// caller's choosing: the sound process plays through SDL with it, and the
// tools that test and measure the speaker watch and steer their output
// through it. The program's own speaker (posix_speaker()) is the sound
// process's proxy, in sound_process.cc, and holds none in its own process.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "platform/posix/sdl_audio.h"

namespace platform {

// The speaker that plays on an output, with what its owner asks of it
// beyond a Speaker's calls.
class PlayingSpeaker : public Speaker {
 public:
  // The sound stops at cut_ns on the timeline (silence(), for an instant
  // told by another process).
  virtual void silence_at(int64_t cut_ns) = 0;
  // sound_heard_ns() as it stands, for another process to ask with its own
  // clock (SoundTimeline::asked_heard_state).
  virtual int64_t heard_state(bool& taking) = 0;
  // Waits at most timeout_ns until the speaker has closed its output, after
  // a release; false when it is still open.
  virtual bool wait_closed(int64_t timeout_ns) = 0;
  // At the end of the process: the audio stack shut down as far as it lets
  // itself. False when its threads are left running (a device still open,
  // or one that blocks): the process must then end at once
  // (end_posix_process).
  virtual bool shut_down() = 0;
};

// A playing speaker on output, which must outlive it. It is never
// destroyed: its threads may still use it as the process ends, and its
// owner ends the process through end_posix_process with it.
PlayingSpeaker* make_playing_speaker(AudioOutput* output);

}  // namespace platform

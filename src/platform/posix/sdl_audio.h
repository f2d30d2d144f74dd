// The audio output the POSIX speaker plays through: an interface of five
// calls, and SDL2's output behind it, loaded with dlopen. This is the one
// place that knows SDL, its drivers and their quirks; another audio
// library, or a test's own output, goes in behind the same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sound_timeline.h"

namespace platform {

// Fills count samples for the output, on the output's own thread, at the
// instant it asks for them.
using FillSamples = void (*)(void* context, int16_t* out, int count);

// Every call comes from the speaker's player thread, one at a time.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Loads the library, once; false when there is none, or nothing it could
  // play on.
  virtual bool load() = 0;
  // Opens the output at 48 kHz, mono, 16-bit, not asking for samples yet;
  // false when it fails, or when still_wanted() turns false on the
  // way (nothing is left open then). delay and driver: how it plays out, the
  // name of its driver.
  virtual bool open(FillSamples fill, void* context, const std::function<bool()>& still_wanted,
                    OutputDelay& delay, std::string& driver) = 0;
  // From now on the open output asks for samples through fill.
  virtual void start() = 0;
  virtual void close() = 0;
  // At the end of the process, with no output open.
  virtual void unload() = 0;
};

// SDL2's audio, through whatever driver it finds.
AudioOutput* sdl_audio_output();

// Whether SDL could find anything to play on, told from names alone (the
// environment, sockets, device nodes, configuration files), with no wait
// and nothing loaded: false means the sound would go nowhere, and loading
// the audio stack to learn so is not worth its memory and time.
bool sdl_audio_reachable();

}  // namespace platform

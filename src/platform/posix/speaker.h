// What the POSIX speaker can tell about its audio device, for the programs
// that test and measure it. The program itself never needs to know: with or
// without a device the tones keep the same timing.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class AudioDeviceState : uint8_t {
  closed,       // not asked for, or given up
  opening,      // the audio stack is loading or the device opening
  open,         // sound goes out
  unavailable,  // no library, no device or a failing stack: silence
};

AudioDeviceState audio_device_state();

// Waits at most timeout_ns until the device is no longer opening; the state
// then.
AudioDeviceState wait_audio_device_settled(int64_t timeout_ns);

// The monotonic instant (as the POSIX clock tells it) at which the device
// last opened; -1 when it never has.
int64_t audio_device_opened_ns();

// From now on the device opens hold_ns later than it could, as a slow
// audio stack would: for the tests of a device that opens late.
void hold_audio_device_opening(int64_t hold_ns);

// The name of the audio driver in use ("pulseaudio", "alsa", "disk"...),
// empty when none is.
std::string audio_driver_name();

}  // namespace platform

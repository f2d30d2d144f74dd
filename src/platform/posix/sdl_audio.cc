// SDL2's audio output, loaded with dlopen so that a machine without libSDL2
// runs the same, in silence, and so that nothing of the audio stack is
// loaded before the speaker's player asks for it.
#include "platform/posix/sdl_audio.h"

#include <SDL.h>
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix.h"

namespace platform {

namespace {

constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";
constexpr const char* ALSA_LIBRARY = "libasound.so.2";

// The functions of SDL we use, fetched by name.
struct SdlApi {
  decltype(&SDL_SetHint) set_hint;
  decltype(&SDL_LogSetOutputFunction) log_set_output_function;
  decltype(&SDL_InitSubSystem) init_sub_system;
  decltype(&SDL_QuitSubSystem) quit_sub_system;
  decltype(&SDL_Quit) quit;
  decltype(&SDL_OpenAudioDevice) open_audio_device;
  decltype(&SDL_PauseAudioDevice) pause_audio_device;
  decltype(&SDL_CloseAudioDevice) close_audio_device;
  decltype(&SDL_GetCurrentAudioDriver) get_current_audio_driver;
};

// How each driver plays a buffer out. A device or a sound server plays it
// sample by sample after the buffer it holds already. The disk driver
// writes its file through a stdio buffer of 4 KiB: a sample is out when the
// block that holds it is full (a little slack for the write itself). The
// dummy driver throws the samples away: there is nothing to wait for.
OutputDelay output_delay(const std::string& driver) {
  if (driver == "disk") return {2'000'000, false, 4096 / sizeof(int16_t), true};
  if (driver == "dummy") return {0, false, 1, false};
  return {OUTPUT_BUFFER_NS, true, 1, true};
}

extern "C" void quiet_sdl_log(void*, int, SDL_LogPriority, const char*) {}

// ALSA's error handler type; its messages would go to standard error.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
extern "C" void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its complaints (no card, no configuration) to standard error
// from inside the device open. SDL loads libasound by the same name, so the
// handler set here, in the one copy of the library, silences them.
void silence_alsa() {
  void* alsa = dlopen(ALSA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  using SetHandler = int (*)(AlsaErrorHandler);
  SetHandler set_handler = nullptr;
  if (fetch(alsa, "snd_lib_error_set_handler", set_handler)) set_handler(quiet_alsa_error);
}

class SdlAudioOutput : public AudioOutput {
 public:
  bool load() override {
    void* library = dlopen(SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    SdlApi api{};
    bool complete = fetch(library, "SDL_SetHint", api.set_hint) &&
                    fetch(library, "SDL_LogSetOutputFunction", api.log_set_output_function) &&
                    fetch(library, "SDL_InitSubSystem", api.init_sub_system) &&
                    fetch(library, "SDL_QuitSubSystem", api.quit_sub_system) &&
                    fetch(library, "SDL_Quit", api.quit) &&
                    fetch(library, "SDL_OpenAudioDevice", api.open_audio_device) &&
                    fetch(library, "SDL_PauseAudioDevice", api.pause_audio_device) &&
                    fetch(library, "SDL_CloseAudioDevice", api.close_audio_device) &&
                    fetch(library, "SDL_GetCurrentAudioDriver", api.get_current_audio_driver);
    if (!complete) {
      dlclose(library);
      return false;
    }
    sdl_ = api;
    loaded_ = true;
    sdl_.log_set_output_function(quiet_sdl_log, nullptr);
    // The keyboard service owns the signals.
    sdl_.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_.set_hint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Horalux");
    silence_alsa();
    return true;
  }

  bool open(FillSamples fill, void* context, const std::function<bool()>& still_wanted,
            OutputDelay& delay, std::string& driver) override {
    if (sdl_.init_sub_system(SDL_INIT_AUDIO) != 0) return false;
    if (!still_wanted()) {
      sdl_.quit_sub_system(SDL_INIT_AUDIO);
      return false;
    }
    fill_ = fill;
    context_ = context;
    SDL_AudioSpec desired{};
    desired.freq = SAMPLE_RATE_HZ;
    desired.format = AUDIO_S16SYS;
    desired.channels = 1;
    desired.samples = OUTPUT_BUFFER_SAMPLES;
    desired.callback = fill_buffer;
    desired.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the device takes.
    device_ = sdl_.open_audio_device(nullptr, 0, &desired, &obtained, 0);
    if (device_ == 0) {
      sdl_.quit_sub_system(SDL_INIT_AUDIO);
      return false;
    }
    const char* name = sdl_.get_current_audio_driver();
    driver = name != nullptr ? name : "";
    delay = output_delay(driver);
    return true;
  }

  void start() override { sdl_.pause_audio_device(device_, 0); }

  void close() override {
    sdl_.close_audio_device(device_);
    device_ = 0;
    sdl_.quit_sub_system(SDL_INIT_AUDIO);
  }

  void unload() override {
    if (loaded_) sdl_.quit();
  }

 private:
  // On SDL's audio thread.
  static void fill_buffer(void* self, Uint8* stream, int length_bytes) {
    SdlAudioOutput& output = *static_cast<SdlAudioOutput*>(self);
    const int count = length_bytes / static_cast<int>(sizeof(int16_t));
    int16_t buffer[OUTPUT_BUFFER_SAMPLES];
    if (count <= OUTPUT_BUFFER_SAMPLES) {
      output.fill_(output.context_, buffer, count);
      std::memcpy(stream, buffer, count * sizeof(int16_t));
      return;
    }
    std::vector<int16_t> samples(static_cast<size_t>(count));
    output.fill_(output.context_, samples.data(), count);
    std::memcpy(stream, samples.data(), count * sizeof(int16_t));
  }

  SdlApi sdl_{};
  bool loaded_ = false;
  SDL_AudioDeviceID device_ = 0;
  FillSamples fill_ = nullptr;
  void* context_ = nullptr;
};

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// An entry of directory whose name starts with prefix (and ends with
// suffix).
bool has_entry(const char* directory, const char* prefix, const char* suffix = "") {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return false;
  bool found = false;
  const size_t prefix_length = std::strlen(prefix);
  const size_t suffix_length = std::strlen(suffix);
  while (const dirent* entry = ::readdir(dir)) {
    const size_t length = std::strlen(entry->d_name);
    if (length >= prefix_length + suffix_length &&
        std::strncmp(entry->d_name, prefix, prefix_length) == 0 &&
        std::strcmp(entry->d_name + length - suffix_length, suffix) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool sdl_audio_reachable() {
  // Named outright: a driver, a server, a device.
  for (const char* name : {"SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE",
                           "JACK_DEFAULT_SERVER", "AUDIODEV", "ALSA_CONFIG_PATH"}) {
    if (set(name)) return true;
  }
  // A sound server's socket: the user's (PulseAudio, PipeWire), the
  // system-wide PulseAudio's, a JACK server's.
  const std::string uid = std::to_string(::getuid());
  const std::string runtime =
      set("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/run/user/" + uid;
  if (exists(runtime + "/pulse/native") || exists(runtime + "/pipewire-0")) return true;
  if (exists("/var/run/pulse/native") || exists("/run/pulse/native")) return true;
  if (exists("/dev/shm/jack_default_" + uid + "_0") || exists("/dev/shm/jack-" + uid)) return true;
  // A card that plays (ALSA, or OSS's device).
  if (has_entry("/dev/snd", "pcmC", "p") || exists("/dev/dsp")) return true;
  // An ALSA configuration that may route the default device elsewhere (a
  // network sink, a plug-in of its own).
  if (exists("/etc/asound.conf")) return true;
  if (set("HOME")) {
    const std::string home = std::getenv("HOME");
    if (exists(home + "/.asoundrc") || exists(home + "/.config/alsa/asoundrc")) return true;
  }
  if (set("XDG_CONFIG_HOME") &&
      exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa/asoundrc")) {
    return true;
  }
  return false;
}

AudioOutput* sdl_audio_output() {
  static SdlAudioOutput* const output = new SdlAudioOutput;
  return output;
}

}  // namespace platform

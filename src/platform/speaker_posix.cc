// The speaker: a square wave through SDL2 audio, rendered from the timeline
// the tone queue hands over. SDL is loaded with dlopen on a player thread of
// our own, so that neither the program's start nor its verdict waits for the
// audio stack, and a machine without libSDL2 or without any sound device
// runs the same, in silence. This is the one file that knows SDL.
//
// Three threads meet here: the program's (sound, silence, release), the
// player's (loading, opening and closing the device) and SDL's audio thread
// (the callback that renders samples). The timeline and the renderer's state
// are shared under timeline_mutex; the device's life under control_mutex.
// The program's thread never waits for the audio stack except in release(),
// which must leave the device free for a launched command.
//
// Samples and time: while sound is rendered, sample s stands for the
// monotonic instant anchor_ns + (s - anchor_sample) / 48000 s. Every tone
// boundary maps to a sample through that one line, so tones are sample-exact
// and back to back, and the square wave's phase runs on across them. The
// anchor is set again whenever the renderer has gone quiet, RENDER_LAG_NS
// behind the clock, so that a tone handed over for the next tone period is
// still ahead of what has been rendered. When the sound of a tone is found
// already past (the device opened late, tens of ms after the first tone was
// due), the anchor moves back to that tone's start so that it plays whole, a
// little late, unless it is more than MAX_CATCH_UP_NS late; then, as for any
// tone found late in the middle of the sound, only what is still to come is
// played.
//
// silence() stops the sound at the instant it is called, on the timeline:
// what came before that instant and has not been rendered yet still plays.
// release() lets the device play the timeline out (it is at most the render
// lag behind) before closing it, so that the end of a sound is not cut.
#include "platform/speaker_posix.h"

#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/posix.h"

namespace platform {

namespace {

constexpr int SAMPLE_RATE_HZ = 48000;
// 20 ms a buffer: SDL's disk driver then paces itself at real time.
constexpr int BUFFER_SAMPLES = 960;
constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t BUFFER_NS = int64_t{BUFFER_SAMPLES} * NS_PER_SECOND / SAMPLE_RATE_HZ;
// One buffer of slack beyond the one being filled.
constexpr int64_t RENDER_LAG_NS = 2 * BUFFER_NS;
constexpr int64_t MAX_CATCH_UP_NS = 250'000'000;
// How long a device may go without asking for samples before a release
// stops waiting for it.
constexpr int64_t DRAIN_PATIENCE_NS = 5 * BUFFER_NS;
// A quarter of full scale: the speaker is loud enough as it is.
constexpr int16_t AMPLITUDE = 8192;
// Pitches above hearing (the rest, at divisor 18, and the highest tones) are
// rendered silent rather than folded back into hearing by the sample rate.
constexpr double HIGHEST_AUDIBLE_HZ = 20000.0;

constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";
constexpr const char* ALSA_LIBRARY = "libasound.so.2";

__extension__ typedef __int128 wide_int;

// Floor division for a negative numerator too.
int64_t floor_div(wide_int numerator, wide_int denominator) {
  wide_int q = numerator / denominator;
  if (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) q -= 1;
  return static_cast<int64_t>(q);
}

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

template <typename Function>
bool fetch(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

extern "C" void quiet_sdl_log(void*, int, SDL_LogPriority, const char*) {}

// ALSA's error handler type; its messages would go to standard error.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
extern "C" void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its complaints (no card, no configuration) to standard error
// from inside the device open. SDL loads libasound by the same name, so the
// handler set here, in the one copy of the library, silences them. The
// library stays loaded for the life of the process.
void silence_alsa() {
  void* alsa = dlopen(ALSA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  using SetHandler = int (*)(AlsaErrorHandler);
  SetHandler set_handler = nullptr;
  if (fetch(alsa, "snd_lib_error_set_handler", set_handler)) set_handler(quiet_alsa_error);
}

struct Segment {
  int64_t start_ns, end_ns;
  int divisor;
};

class PosixSpeaker : public Speaker {
 public:
  ~PosixSpeaker() override {
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      quit_ = true;
    }
    control_changed_.notify_all();
    if (player_.joinable()) player_.join();
  }

  void prepare() override {
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (!player_.joinable()) start_player();
    want_open_ = true;
    control_changed_.notify_all();
  }

  void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) override {
    {
      std::lock_guard<std::mutex> lock(timeline_mutex_);
      segments_.push_back({period_start_ns(epoch_ns, start_period),
                           period_start_ns(epoch_ns, start_period + periods), divisor});
    }
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (!want_open_) {
      if (!player_.joinable()) start_player();
      want_open_ = true;
      control_changed_.notify_all();
    }
  }

  // The sound stops at this instant of the timeline. What the timeline held
  // before it may not have been rendered yet (the renderer runs a little
  // behind the clock), and still plays.
  void silence() override {
    const int64_t cut_ns = monotonic_now_ns();
    std::lock_guard<std::mutex> lock(timeline_mutex_);
    while (!segments_.empty() && segments_.back().start_ns >= cut_ns) segments_.pop_back();
    if (!segments_.empty() && segments_.back().end_ns > cut_ns) segments_.back().end_ns = cut_ns;
  }

  void release() override {
    std::unique_lock<std::mutex> lock(control_mutex_);
    const bool was_open = state_ == AudioDeviceState::open;
    lock.unlock();
    if (was_open) {
      drain();
    } else {
      std::lock_guard<std::mutex> timeline_lock(timeline_mutex_);
      segments_.clear();
    }
    lock.lock();
    want_open_ = false;
    // A device that failed may be free after the launch: try again then.
    // Without the library there is nothing to try.
    if (state_ == AudioDeviceState::unavailable && !library_missing_) {
      state_ = AudioDeviceState::closed;
    }
    control_changed_.notify_all();
    control_changed_.wait(lock, [this] {
      return state_ != AudioDeviceState::opening && state_ != AudioDeviceState::open;
    });
  }

  AudioDeviceState state() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return state_;
  }

  AudioDeviceState wait_settled(int64_t timeout_ns) {
    std::unique_lock<std::mutex> lock(control_mutex_);
    control_changed_.wait_for(lock, std::chrono::nanoseconds(timeout_ns), [this] {
      return state_ != AudioDeviceState::opening &&
             !(want_open_ && state_ == AudioDeviceState::closed);
    });
    return state_;
  }

  void hold_opening_for(int64_t hold_ns) {
    std::lock_guard<std::mutex> lock(control_mutex_);
    open_hold_ns_ = hold_ns;
  }

  int64_t opened_ns() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return opened_ns_;
  }

  std::string driver_name() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return driver_name_;
  }

 private:
  // The player and the threads SDL starts from it leave every signal to the
  // program's own thread.
  void start_player() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    player_ = std::thread([this] { play(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // Until what the timeline holds has been rendered and handed to SDL, so
  // that closing the device does not cut the end of the sound short. A
  // device that stops asking for samples (a failed output) is given up on.
  void drain() {
    std::unique_lock<std::mutex> lock(timeline_mutex_);
    auto next_buffer = [&] {
      const uint64_t seen = buffers_rendered_;
      return buffer_rendered_.wait_for(lock, std::chrono::nanoseconds(DRAIN_PATIENCE_NS),
                                       [&] { return buffers_rendered_ != seen; });
    };
    while (!segments_.empty()) {
      if (!next_buffer()) {
        segments_.clear();
        return;
      }
    }
    // One buffer more: SDL has then passed the last of the sound on.
    next_buffer();
  }

  bool wanted_change() {
    return quit_ || (want_open_ && state_ == AudioDeviceState::closed) ||
           (!want_open_ && state_ == AudioDeviceState::open);
  }

  void play() {
    std::unique_lock<std::mutex> lock(control_mutex_);
    for (;;) {
      control_changed_.wait(lock, [this] { return wanted_change(); });
      if (quit_) break;
      if (want_open_ && state_ == AudioDeviceState::closed) {
        state_ = AudioDeviceState::opening;
        lock.unlock();
        std::string driver;
        const Opening opening = open_device(driver);
        lock.lock();
        const bool opened = opening == Opening::opened;
        state_ = opened                       ? AudioDeviceState::open
                 : opening == Opening::failed ? AudioDeviceState::unavailable
                                              : AudioDeviceState::closed;
        if (opened) opened_ns_ = monotonic_now_ns();
        library_missing_ = !sdl_loaded_;
        driver_name_ = driver;
      } else if (!want_open_ && state_ == AudioDeviceState::open) {
        lock.unlock();
        close_device();
        lock.lock();
        state_ = AudioDeviceState::closed;
        driver_name_.clear();
      }
      control_changed_.notify_all();
    }
    const bool was_open = state_ == AudioDeviceState::open;
    lock.unlock();
    if (was_open) close_device();
    if (sdl_loaded_) sdl_.quit();
  }

  bool load_sdl() {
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
    sdl_.log_set_output_function(quiet_sdl_log, nullptr);
    // The keyboard service owns the signals.
    sdl_.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_.set_hint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Horalux");
    silence_alsa();
    return true;
  }

  // On the player thread, with no lock held.
  enum class Opening { opened, failed, given_up };

  // Waits out the hold set for tests; false when the device is no longer
  // wanted.
  bool hold_opening() {
    std::unique_lock<std::mutex> lock(control_mutex_);
    control_changed_.wait_for(lock, std::chrono::nanoseconds(open_hold_ns_),
                              [this] { return !want_open_ || quit_; });
    return want_open_ && !quit_;
  }

  // Whether the device is still wanted: a run that has already ended (or
  // launched its command) does not wait for the rest of the opening.
  bool still_wanted() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return want_open_ && !quit_;
  }

  Opening open_device(std::string& driver) {
    if (!sdl_tried_) {
      sdl_tried_ = true;
      sdl_loaded_ = load_sdl();
    }
    if (!sdl_loaded_) return Opening::failed;
    if (!hold_opening()) return Opening::given_up;
    if (sdl_.init_sub_system(SDL_INIT_AUDIO) != 0) return Opening::failed;
    if (!still_wanted()) {
      sdl_.quit_sub_system(SDL_INIT_AUDIO);
      return Opening::given_up;
    }
    SDL_AudioSpec desired{};
    desired.freq = SAMPLE_RATE_HZ;
    desired.format = AUDIO_S16SYS;
    desired.channels = 1;
    desired.samples = BUFFER_SAMPLES;
    desired.callback = fill_buffer;
    desired.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the device takes.
    device_ = sdl_.open_audio_device(nullptr, 0, &desired, &obtained, 0);
    if (device_ == 0) {
      sdl_.quit_sub_system(SDL_INIT_AUDIO);
      return Opening::failed;
    }
    const char* name = sdl_.get_current_audio_driver();
    driver = name != nullptr ? name : "";
    sdl_.pause_audio_device(device_, 0);
    return Opening::opened;
  }

  void close_device() {
    sdl_.close_audio_device(device_);
    device_ = 0;
    sdl_.quit_sub_system(SDL_INIT_AUDIO);
  }

  static void fill_buffer(void* self, Uint8* stream, int length_bytes) {
    const int64_t now_ns = monotonic_now_ns();
    PosixSpeaker& speaker = *static_cast<PosixSpeaker*>(self);
    const int count = length_bytes / static_cast<int>(sizeof(int16_t));
    int16_t samples[BUFFER_SAMPLES];
    int done = 0;
    while (done < count) {
      const int chunk = count - done < BUFFER_SAMPLES ? count - done : BUFFER_SAMPLES;
      speaker.render(samples, chunk, now_ns);
      std::memcpy(stream + done * sizeof(int16_t), samples, chunk * sizeof(int16_t));
      done += chunk;
    }
    speaker.buffer_rendered_.notify_all();
  }

  int64_t sample_at(int64_t time_ns) const {
    // The first sample at or after time_ns.
    const wide_int offset = wide_int{time_ns - anchor_ns_} * SAMPLE_RATE_HZ;
    return anchor_sample_ - floor_div(-offset, NS_PER_SECOND);
  }

  void square_wave(int16_t* out, int count, int divisor) {
    const double pitch_hz = static_cast<double>(TIMER_INPUT_HZ) / divisor;
    if (pitch_hz > HIGHEST_AUDIBLE_HZ) {
      std::memset(out, 0, count * sizeof(int16_t));
      return;
    }
    const double step = pitch_hz / SAMPLE_RATE_HZ;
    for (int i = 0; i < count; i++) {
      out[i] = phase_ < 0.5 ? AMPLITUDE : static_cast<int16_t>(-AMPLITUDE);
      phase_ += step;
      if (phase_ >= 1.0) phase_ -= 1.0;
    }
  }

  // On SDL's audio thread.
  void render(int16_t* out, int count, int64_t now_ns) {
    std::lock_guard<std::mutex> lock(timeline_mutex_);
    if (!sounding_) {
      anchor_sample_ = next_sample_;
      anchor_ns_ = now_ns - RENDER_LAG_NS;
      phase_ = 0.0;
      if (!segments_.empty()) {
        const int64_t first_ns = segments_.front().start_ns;
        if (first_ns < anchor_ns_ && anchor_ns_ - first_ns <= MAX_CATCH_UP_NS) {
          anchor_ns_ = first_ns;
        }
      }
    }
    const int64_t first = next_sample_;
    const int64_t end = first + count;
    int64_t at = first;
    while (at < end) {
      while (!segments_.empty() && sample_at(segments_.front().end_ns) <= at) {
        segments_.pop_front();
      }
      if (segments_.empty()) break;
      const Segment& segment = segments_.front();
      const int64_t segment_start = sample_at(segment.start_ns);
      if (segment_start > at) {
        const int64_t quiet_end = segment_start < end ? segment_start : end;
        std::memset(out + (at - first), 0, (quiet_end - at) * sizeof(int16_t));
        at = quiet_end;
        continue;
      }
      const int64_t segment_end = sample_at(segment.end_ns);
      const int64_t stop = segment_end < end ? segment_end : end;
      square_wave(out + (at - first), static_cast<int>(stop - at), segment.divisor);
      sounding_ = true;
      at = stop;
    }
    if (at < end) std::memset(out + (at - first), 0, (end - at) * sizeof(int16_t));
    while (!segments_.empty() && sample_at(segments_.front().end_ns) <= end) {
      segments_.pop_front();
    }
    if (segments_.empty()) sounding_ = false;
    next_sample_ = end;
    buffers_rendered_++;
  }

  std::mutex control_mutex_;
  std::condition_variable control_changed_;
  std::thread player_;
  bool quit_ = false;
  bool want_open_ = false;
  AudioDeviceState state_ = AudioDeviceState::closed;
  std::string driver_name_;
  bool library_missing_ = false;
  int64_t opened_ns_ = -1;
  int64_t open_hold_ns_ = 0;

  // The player thread's own.
  bool sdl_tried_ = false;
  bool sdl_loaded_ = false;
  SdlApi sdl_{};
  SDL_AudioDeviceID device_ = 0;

  std::mutex timeline_mutex_;
  std::condition_variable buffer_rendered_;
  uint64_t buffers_rendered_ = 0;
  std::deque<Segment> segments_;
  bool sounding_ = false;  // the anchor holds while sound is being rendered
  int64_t anchor_ns_ = 0;
  int64_t anchor_sample_ = 0;
  int64_t next_sample_ = 0;
  double phase_ = 0.0;  // of the square wave, in cycles
};

PosixSpeaker& speaker() {
  static PosixSpeaker instance;
  return instance;
}

}  // namespace

Speaker* posix_speaker() { return &speaker(); }

AudioDeviceState audio_device_state() { return speaker().state(); }

AudioDeviceState wait_audio_device_settled(int64_t timeout_ns) {
  return speaker().wait_settled(timeout_ns);
}

int64_t audio_device_opened_ns() { return speaker().opened_ns(); }

void hold_audio_device_opening(int64_t hold_ns) { speaker().hold_opening_for(hold_ns); }

std::string audio_driver_name() { return speaker().driver_name(); }

}  // namespace platform

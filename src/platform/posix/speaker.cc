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
// The program's thread never waits for the audio stack here: it asks
// (sound_heard_ns()) and does its waiting where keys and signals are
// answered, for as long as it chooses to.
//
// The samples come from the sample renderer (sample_renderer.h), which
// keeps them sample-exact on the timeline. Each buffer is rendered for the
// instant SDL asks for it, which is about when it is heard: the tone queue
// hands a tone over a tone or more ahead of its sound, so the renderer never
// runs out of timeline, and the sound keeps in step with the screen. Only
// the first tone of a sound, handed over a tone period before it is due, is
// found already begun: it plays whole from the buffer, up to a buffer late,
// and a device that opens late is caught up on the same way, at most
// MAX_CATCH_UP_NS. A sound server with a long buffer is the exception: it
// asks for the whole of it at once, and the sound waits for it (see
// note_output_request).
//
// silence() stops the sound at the instant it is called, on the timeline.
// release() drops the sound not yet played and has the player close the
// device, without waiting for it: SDL takes two buffers and more to close
// one, and a launched command or the end of the run does not wait for sound
// that is no longer wanted.
#include "platform/posix/speaker.h"

#include <SDL.h>
#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/posix/posix.h"
#include "platform/sample_renderer.h"

namespace platform {

namespace {

// 20 ms a buffer: SDL's disk driver then paces itself at real time.
constexpr int BUFFER_SAMPLES = 960;
constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t BUFFER_NS = int64_t{BUFFER_SAMPLES} * NS_PER_SECOND / SAMPLE_RATE_HZ;
constexpr int64_t MAX_CATCH_UP_NS = 250'000'000;
// How soon the bell asks again once the estimate of the heard instant has
// passed and the server has yet to take the end of the sound.
constexpr int64_t TAKEN_POLL_NS = 2'000'000;
// How long the end of the process waits for the player to shut the audio
// stack down; a stack that hangs (a device that blocks on open) is left to
// the process's exit.
constexpr int64_t SHUT_DOWN_PATIENCE_NS = 250'000'000;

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

template <typename Function>
bool fetch(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// How a buffer handed to SDL is heard. A device or a sound server plays it
// sample by sample after the buffer it holds already. The disk driver
// writes its file through a stdio buffer of 4 KiB: a sample is out when the
// block that holds it is full (a little slack for the write itself). The
// dummy driver throws the samples away: there is nothing to wait for.
struct OutputDelay {
  int64_t after_ns;
  bool sample_by_sample;
  int64_t block_samples;  // counted from the device's first sample
  bool heard;
};
OutputDelay output_delay(const std::string& driver) {
  if (driver == "disk") return {2'000'000, false, 4096 / sizeof(int16_t), true};
  if (driver == "dummy") return {0, false, 1, false};
  return {BUFFER_NS, true, 1, true};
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

class PosixSpeaker : public Speaker {
 public:
  // At the end of the process: SDL shut down when the device is closed. A
  // device still open, or a player inside the audio stack (opening or
  // closing the device, which SDL makes last a few buffers, or held by a
  // device that blocks), is left to the process's exit, and this object
  // with it (it is never destroyed): the end of the run does not wait for
  // sound that is no longer wanted. True when the player has ended; when
  // false, the process must end at once (end_posix_process), without the
  // exit's clean-up of the libraries those threads still use.
  bool shut_down() {
    std::unique_lock<std::mutex> lock(control_mutex_);
    quit_ = true;
    control_changed_.notify_all();
    if (!player_.joinable()) return true;
    const bool idle =
        !player_busy_ && state_ != AudioDeviceState::open && state_ != AudioDeviceState::opening;
    const bool ended =
        idle && control_changed_.wait_for(lock, std::chrono::nanoseconds(SHUT_DOWN_PATIENCE_NS),
                                          [this] { return player_ended_; });
    lock.unlock();
    if (ended) {
      player_.join();
    } else {
      player_.detach();
    }
    return ended;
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

  // The sound stops at this instant of the timeline. What was rendered
  // already still plays: at most the buffer the device holds, which SDL
  // asked for a little before its sound.
  void silence() override {
    const int64_t cut_ns = monotonic_now_ns();
    std::lock_guard<std::mutex> lock(timeline_mutex_);
    cut_segments(segments_, cut_ns);
  }

  // The sound is not wanted any more: what the device has not played yet is
  // dropped, not waited for.
  void release() override {
    {
      std::lock_guard<std::mutex> timeline_lock(timeline_mutex_);
      segments_.clear();
      heard_ns_ = 0;
      heard_pending_ = false;
    }
    std::lock_guard<std::mutex> lock(control_mutex_);
    want_open_ = false;
    // A device that failed may be free after the launch: try again then.
    // Without the library there is nothing to try.
    if (state_ == AudioDeviceState::unavailable && !library_missing_) {
      state_ = AudioDeviceState::closed;
    }
    control_changed_.notify_all();
  }

  int64_t sound_heard_ns() override {
    AudioDeviceState state;
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      state = state_;
      wanted = want_open_;
    }
    std::lock_guard<std::mutex> lock(timeline_mutex_);
    if (state == AudioDeviceState::unavailable || !wanted) return 0;
    if (state == AudioDeviceState::open && !output_delay_.heard) return 0;
    if (!segments_.empty() || (heard_pending_ && !heard_estimated_)) return -1;
    if (!heard_pending_) return heard_ns_;
    // The estimate is made, but the server has not yet taken the end: it
    // will soon, at the pace it plays.
    const int64_t soon_ns = monotonic_now_ns() + TAKEN_POLL_NS;
    return heard_ns_ > soon_ns ? heard_ns_ : soon_ns;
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
        player_busy_ = true;
        lock.unlock();
        std::string driver;
        const Opening opening = open_device(driver);
        lock.lock();
        player_busy_ = false;
        const bool opened = opening == Opening::opened;
        state_ = opened                       ? AudioDeviceState::open
                 : opening == Opening::failed ? AudioDeviceState::unavailable
                                              : AudioDeviceState::closed;
        if (opened) opened_ns_ = monotonic_now_ns();
        library_missing_ = !sdl_loaded_;
        driver_name_ = driver;
      } else if (!want_open_ && state_ == AudioDeviceState::open) {
        player_busy_ = true;
        lock.unlock();
        close_device();
        lock.lock();
        player_busy_ = false;
        state_ = AudioDeviceState::closed;
        driver_name_.clear();
      }
      control_changed_.notify_all();
    }
    // The process is ending. A device still open is left to the exit:
    // closing it would take SDL a few buffers.
    const bool was_open = state_ == AudioDeviceState::open;
    lock.unlock();
    if (!was_open && sdl_loaded_) sdl_.quit();
    lock.lock();
    player_ended_ = true;
    control_changed_.notify_all();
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
    {
      std::lock_guard<std::mutex> lock(timeline_mutex_);
      output_delay_ = output_delay(driver);
      opened_sample_ = renderer_.next_sample;
      lead_ = OutputLead{};
      renderer_.may_start = true;
      renderer_.catch_up_lead_ns = 0;
    }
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
    speaker.note_output_request(now_ns, count);
    int16_t samples[BUFFER_SAMPLES];
    int done = 0;
    while (done < count) {
      const int chunk = count - done < BUFFER_SAMPLES ? count - done : BUFFER_SAMPLES;
      speaker.render(samples, chunk, now_ns);
      std::memcpy(stream + done * sizeof(int16_t), samples, chunk * sizeof(int16_t));
      done += chunk;
    }
  }

  // On SDL's audio thread. A sound server asks for as much as its buffer
  // holds at its start, all at once: the sound starts only once it asks at
  // the pace it plays, and a first tone found begun by then is caught up on
  // by the server's lead as well. The disk and dummy drivers pace
  // themselves from their first buffer.
  void note_output_request(int64_t now_ns, int count) {
    std::lock_guard<std::mutex> lock(timeline_mutex_);
    note_request(lead_, now_ns, count);
    if (!output_delay_.sample_by_sample) return;
    renderer_.may_start = lead_settled(lead_, count);
    renderer_.catch_up_lead_ns = lead_.lead_ns;
  }

  // The sound's end is heard at the estimate made as it is rendered, and
  // for a server not before the server has taken it from us: the estimate
  // counts from the first request, which a server may play from some
  // tens of ms later.
  void render(int16_t* out, int count, int64_t now_ns) {
    std::lock_guard<std::mutex> lock(timeline_mutex_);
    const int64_t first = renderer_.next_sample;
    render_samples(renderer_, segments_, now_ns, out, count);
    if (renderer_.sound_end_sample > first) {
      heard_pending_ = true;
      heard_estimated_ = false;
    }
    if (!heard_pending_) return;
    if (!heard_estimated_) {
      const int64_t block = output_delay_.block_samples;
      const int64_t out_sample =
          opened_sample_ +
          (renderer_.sound_end_sample - opened_sample_ + block - 1) / block * block;
      if (out_sample > renderer_.next_sample) return;
      heard_estimated_ = true;
      // A server plays the buffer asked for now after what it holds already:
      // its lead, at least a buffer.
      const int64_t after_ns =
          output_delay_.sample_by_sample && lead_.lead_ns > output_delay_.after_ns
              ? lead_.lead_ns
              : output_delay_.after_ns;
      heard_ns_ = now_ns + after_ns;
      if (output_delay_.sample_by_sample && renderer_.sound_end_sample > first) {
        heard_ns_ += (renderer_.sound_end_sample - first) * NS_PER_SECOND / SAMPLE_RATE_HZ;
      }
    }
    if (output_delay_.sample_by_sample) {
      if (samples_taken(lead_) < renderer_.sound_end_sample - opened_sample_) return;
      if (heard_ns_ < now_ns) heard_ns_ = now_ns;
    }
    heard_pending_ = false;
  }

  std::mutex control_mutex_;
  std::condition_variable control_changed_;
  std::thread player_;
  bool quit_ = false;
  bool player_ended_ = false;
  bool player_busy_ = false;  // inside the audio stack, with no lock held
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
  std::deque<ToneSegment> segments_;
  SampleRenderer renderer_{0, MAX_CATCH_UP_NS};
  // When the last sample rendered from the timeline will have been heard.
  int64_t heard_ns_ = 0;
  bool heard_pending_ = false;    // the end of the sound is rendered but not out yet
  bool heard_estimated_ = false;  // heard_ns_ holds the estimate for it
  OutputDelay output_delay_{};
  int64_t opened_sample_ = 0;
  OutputLead lead_{};  // of the device open now
};

// The speaker is never destroyed: at the end of the process it shuts the
// audio stack down as far as the stack lets it.
PosixSpeaker& speaker() {
  static PosixSpeaker* const instance = new PosixSpeaker;
  static const struct ShutDown {
    ~ShutDown() { instance->shut_down(); }
  } shut_down_at_exit;
  return *instance;
}

}  // namespace

Speaker* posix_speaker() { return &speaker(); }

bool shut_down_speaker() { return speaker().shut_down(); }

AudioDeviceState audio_device_state() { return speaker().state(); }

AudioDeviceState wait_audio_device_settled(int64_t timeout_ns) {
  return speaker().wait_settled(timeout_ns);
}

int64_t audio_device_opened_ns() { return speaker().opened_ns(); }

void hold_audio_device_opening(int64_t hold_ns) { speaker().hold_opening_for(hold_ns); }

std::string audio_driver_name() { return speaker().driver_name(); }

}  // namespace platform

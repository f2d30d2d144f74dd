// The speaker: a square wave rendered from the timeline the tone queue
// hands over (sound_timeline.h), played through an audio output
// (sdl_audio.h: SDL2, loaded with dlopen). The output is loaded and opened
// on a player thread of our own, so that neither the program's start nor
// its verdict waits for the audio stack, and a machine without libSDL2 or
// without any sound device runs the same, in silence.
//
// Three threads meet here: the program's (sound, silence, release), the
// player's (loading, opening and closing the output) and the output's own
// (asking for samples). The timeline keeps its own lock; the output's life
// is under control_mutex. The program's thread never waits for the audio
// stack here: it asks (sound_heard_ns()) and does its waiting where keys
// and signals are answered, for as long as it chooses to.
//
// Each buffer is rendered for the instant the output asks for it, which is
// about when it is heard: the tone queue hands a tone over a tone or more
// ahead of its sound, so the renderer never runs out of timeline, and the
// sound keeps in step with the screen. Only the first tone of a sound,
// handed over a tone period before it is due, is found already begun: it
// plays whole from the buffer, up to a buffer late, and an output that
// opens late is caught up on the same way, at most MAX_CATCH_UP_NS. A sound
// server with a long buffer is the exception: it asks for the whole of it
// at once, and the sound waits for it (SoundTimeline::render_asked).
//
// silence() stops the sound at the instant it is called, on the timeline.
// release() drops the sound not yet played and has the player close the
// output, without waiting for it: SDL takes two buffers and more to close
// one, and a launched command or the end of the run does not wait for sound
// that is no longer wanted.
#include "platform/posix/speaker.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/posix/posix.h"
#include "platform/posix/sdl_audio.h"
#include "platform/sound_timeline.h"

namespace platform {

namespace {

// How long the end of the process waits for the player to shut the audio
// stack down; a stack that hangs (a device that blocks on open) is left to
// the process's exit.
constexpr int64_t SHUT_DOWN_PATIENCE_NS = 250'000'000;

enum class OutputState : uint8_t {
  closed,       // not asked for, or given up
  opening,      // the audio stack is loading or the output opening
  open,         // sound goes out
  unavailable,  // no library, no output or a failing stack: silence
};

class PosixSpeaker : public PlayingSpeaker {
 public:
  explicit PosixSpeaker(AudioOutput* output) : output_(output) {}

  // At the end of the process: SDL shut down when the device is closed. A
  // device still open, or a player inside the audio stack (opening or
  // closing the device, which SDL makes last a few buffers, or held by a
  // device that blocks), is left to the process's exit, and this object
  // with it (it is never destroyed): the end of the run does not wait for
  // sound that is no longer wanted. True when the player has ended; when
  // false, the process must end at once (end_posix_process), without the
  // exit's clean-up of the libraries those threads still use.
  bool shut_down() override {
    std::unique_lock<std::mutex> lock(control_mutex_);
    quit_ = true;
    control_changed_.notify_all();
    if (!player_.joinable()) return true;
    const bool idle =
        !player_busy_ && state_ != OutputState::open && state_ != OutputState::opening;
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
    timeline_.add({period_start_ns(epoch_ns, start_period),
                   period_start_ns(epoch_ns, start_period + periods), divisor});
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
  void silence() override { silence_at(monotonic_now_ns()); }

  void silence_at(int64_t cut_ns) override { timeline_.cut(cut_ns); }

  // The sound is not wanted any more: what the device has not played yet is
  // dropped, not waited for.
  void release() override {
    timeline_.drop();
    std::lock_guard<std::mutex> lock(control_mutex_);
    want_open_ = false;
    // A device that failed may be free after the launch: try again then.
    // Without the library there is nothing to try.
    if (state_ == OutputState::unavailable && !library_missing_) {
      state_ = OutputState::closed;
    }
    control_changed_.notify_all();
  }

  int64_t sound_heard_ns() override {
    if (!heard_told()) return 0;
    return timeline_.asked_heard_ns(monotonic_now_ns());
  }

  int64_t heard_state(bool& taking) override {
    taking = false;
    if (!heard_told()) return 0;
    return timeline_.asked_heard_state(taking);
  }

  // Waits at most timeout_ns until the player has closed the output; false
  // when it is still open (or opening).
  bool wait_closed(int64_t timeout_ns) override {
    std::unique_lock<std::mutex> lock(control_mutex_);
    return control_changed_.wait_for(lock, std::chrono::nanoseconds(timeout_ns), [this] {
      return !player_busy_ && state_ != OutputState::open && state_ != OutputState::opening;
    });
  }

 private:
  // Whether the output tells when the sound is heard: not when there is
  // none, or none wanted.
  bool heard_told() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return state_ != OutputState::unavailable && want_open_;
  }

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
    return quit_ || (want_open_ && state_ == OutputState::closed) ||
           (!want_open_ && state_ == OutputState::open);
  }

  void play() {
    std::unique_lock<std::mutex> lock(control_mutex_);
    for (;;) {
      control_changed_.wait(lock, [this] { return wanted_change(); });
      if (quit_) break;
      if (want_open_ && state_ == OutputState::closed) {
        state_ = OutputState::opening;
        player_busy_ = true;
        lock.unlock();
        const Opening opening = open_device();
        lock.lock();
        player_busy_ = false;
        const bool opened = opening == Opening::opened;
        state_ = opened                       ? OutputState::open
                 : opening == Opening::failed ? OutputState::unavailable
                                              : OutputState::closed;
        library_missing_ = !loaded_;
      } else if (!want_open_ && state_ == OutputState::open) {
        player_busy_ = true;
        lock.unlock();
        close_device();
        lock.lock();
        player_busy_ = false;
        state_ = OutputState::closed;
      }
      control_changed_.notify_all();
    }
    // The process is ending. A device still open is left to the exit:
    // closing it would take SDL a few buffers.
    const bool was_open = state_ == OutputState::open;
    lock.unlock();
    if (!was_open && loaded_) output_->unload();
    lock.lock();
    player_ended_ = true;
    control_changed_.notify_all();
  }

  // On the player thread, with no lock held.
  enum class Opening { opened, failed, given_up };

  // Whether the device is still wanted: a run that has already ended (or
  // launched its command) does not wait for the rest of the opening.
  bool still_wanted() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return want_open_ && !quit_;
  }

  Opening open_device() {
    if (!load_tried_) {
      load_tried_ = true;
      loaded_ = output_->load();
    }
    if (!loaded_) return Opening::failed;
    OutputDelay delay;
    std::string driver;
    if (!output_->open(
            fill, this, [this] { return still_wanted(); }, delay, driver)) {
      return still_wanted() ? Opening::failed : Opening::given_up;
    }
    timeline_.open_output(delay);
    output_->start();
    return Opening::opened;
  }

  void close_device() {
    output_->close();
    timeline_.close_output();
  }

  // On the output's thread.
  static void fill(void* self, int16_t* out, int count) {
    static_cast<PosixSpeaker*>(self)->timeline_.render_asked(out, count, monotonic_now_ns());
  }

  std::mutex control_mutex_;
  std::condition_variable control_changed_;
  std::thread player_;
  bool quit_ = false;
  bool player_ended_ = false;
  bool player_busy_ = false;  // inside the audio stack, with no lock held
  bool want_open_ = false;
  OutputState state_ = OutputState::closed;
  bool library_missing_ = false;

  // The player thread's own.
  AudioOutput* const output_;
  bool load_tried_ = false;
  bool loaded_ = false;

  SoundTimeline timeline_{0};
};

}  // namespace

PlayingSpeaker* make_playing_speaker(AudioOutput* output) { return new PosixSpeaker(output); }

}  // namespace platform

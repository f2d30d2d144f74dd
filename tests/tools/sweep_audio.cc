// sweep_audio: the tone sweep alone, played as the program plays it (the
// POSIX clock, keyboard and speaker, the real tone queue), then one line of
// figures on standard output for the audio tests and the benchmark:
//
//   device=open driver=disk sweep_ns=... ideal_ns=... left_periods=...
//   cpu_ns=... max_rss_kb=... wake_late_max_ns=... wake_late_mean_ns=...
//   heard_after_ns=... heard_after_end_ns=... release_ns=... open_late_ns=...
//
//   sweep_audio [--wait-open | --open-late MS]
//
// --wait-open: the sweep starts once the audio device is open (or has
// failed), so that a capture holds the whole sweep from its first sample.
// --open-late MS: the device opens MS milliseconds later than it could, as
// on a slow audio stack.
// Without it the sweep starts at once, as in a run, and open_late_ns tells
// how long after the first tone was due the device opened (negative: before;
// absent: never).
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launch/break_keys.h"
#include "launch/run_end.h"
#include "platform/null_display.h"
#include "platform/posix/posix.h"
#include "platform/posix/speaker.h"
#include "platform/posix/terminal.h"
#include "platform/posix/terminal_display.h"
#include "screen/tones.h"

namespace {

constexpr int64_t OPEN_TIMEOUT_NS = 10'000'000'000;

// The POSIX speaker, with the instant each tone was handed to it noted.
class NotingSpeaker : public platform::Speaker {
 public:
  NotingSpeaker(platform::Speaker* speaker, platform::Clock* clock)
      : speaker_(speaker), clock_(clock) {}
  void prepare() override { speaker_->prepare(); }
  void ready() override { speaker_->ready(); }
  void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) override {
    handed.push_back({epoch_ns, start_period, periods, clock_->monotonic_ns()});
    speaker_->sound(epoch_ns, start_period, divisor, periods);
  }
  void silence() override { speaker_->silence(); }
  void release() override { speaker_->release(); }
  int64_t sound_heard_ns() override { return speaker_->sound_heard_ns(); }

  struct Handed {
    int64_t epoch_ns, start_period;
    int periods;
    int64_t at_ns;
  };
  std::vector<Handed> handed;

 private:
  platform::Speaker* speaker_;
  platform::Clock* clock_;
};

int64_t cpu_ns() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ns = [](const timeval& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_usec * 1000; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// SDL's output, watched: the state the speaker's player has brought it to,
// its driver and when it opened; and opened later than it could be, as on a
// slow audio stack, when asked.
class WatchedOutput : public platform::AudioOutput {
 public:
  explicit WatchedOutput(platform::AudioOutput* output) : output_(output) {}

  bool load() override {
    set_state("opening");
    const bool loaded = output_->load();
    if (!loaded) set_state("unavailable");
    return loaded;
  }

  bool open(platform::FillSamples fill, void* context, const std::function<bool()>& still_wanted,
            platform::OutputDelay& delay, std::string& driver) override {
    set_state("opening");
    const auto hold_ends = std::chrono::steady_clock::now() + std::chrono::nanoseconds(hold_ns_);
    while (std::chrono::steady_clock::now() < hold_ends && still_wanted()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool opened = still_wanted() && output_->open(fill, context, still_wanted, delay, driver);
    std::lock_guard<std::mutex> lock(mutex_);
    if (opened) {
      opened_ns_ = platform::posix_clock()->monotonic_ns();
      driver_ = driver;
    }
    state_ = opened ? "open" : still_wanted() ? "unavailable" : "closed";
    changed_.notify_all();
    return opened;
  }

  void start() override { output_->start(); }

  void close() override {
    output_->close();
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = "closed";
    driver_.clear();
    changed_.notify_all();
  }

  void unload() override { output_->unload(); }

  // Waits at most timeout_ns until the output has opened or failed.
  void wait_settled(int64_t timeout_ns) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::nanoseconds(timeout_ns),
                      [this] { return state_ == "open" || state_ == "unavailable"; });
  }

  std::string state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  std::string driver() {
    std::lock_guard<std::mutex> lock(mutex_);
    return driver_;
  }
  int64_t opened_ns() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_ns_;
  }

  int64_t hold_ns_ = 0;  // set before the speaker first plays

 private:
  void set_state(const char* state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }

  platform::AudioOutput* const output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string state_ = "closed";
  std::string driver_;
  int64_t opened_ns_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const bool wait_open = argc > 1 && std::strcmp(argv[1], "--wait-open") == 0;
  // Never destroyed: the speaker's threads may use it as the process ends.
  WatchedOutput* const output = new WatchedOutput(platform::sdl_audio_output());
  if (argc > 2 && std::strcmp(argv[1], "--open-late") == 0) {
    output->hold_ns_ = std::atoll(argv[2]) * 1'000'000;
  }
  // Nothing to show: the sweep draws nothing.
  const std::unique_ptr<platform::Display> display = platform::null_display();
  platform::Terminal terminal(-1);
  platform::Clock* clock = platform::posix_clock();
  platform::PlayingSpeaker* const playing = platform::make_playing_speaker(output);
  NotingSpeaker speaker(playing, clock);
  platform::Machine machine{clock, display.get(),
                            platform::posix_keyboard(&terminal, display.get()), &speaker,
                            platform::posix_host(argc, argv)};
  platform::set_machine(&machine);

  try {
    start_up();
    if (wait_open) output->wait_settled(OPEN_TIMEOUT_NS);
    const int64_t cpu_before_ns = cpu_ns();
    tone_sweep();
    ToneState left = tone_state();
    const int left_periods = left.periods_left + 33 * left.waiting_tones;
    // A queue that ran dry (a wait that woke more than a tone late) starts
    // again from an epoch of its own: each tone is timed from its own.
    const int64_t first_epoch_ns = speaker.handed.front().epoch_ns;
    const NotingSpeaker::Handed last = speaker.handed.back();
    const int64_t end_ns =
        platform::period_start_ns(last.epoch_ns, last.start_period + last.periods);
    while (tones_active()) wait_for_event(end_ns);
    const int64_t ended_ns = clock->monotonic_ns();
    wait_tones_heard();
    const int64_t heard_ns = clock->monotonic_ns();
    const int64_t cpu_used_ns = cpu_ns() - cpu_before_ns;

    // How late each wait of the sweep woke: tone k (from 3 on) is due to be
    // handed over in the last period of tone k - 2.
    int64_t late_max_ns = 0, late_sum_ns = 0;
    int waits = 0;
    for (size_t k = 2; k < speaker.handed.size(); k++) {
      const NotingSpeaker::Handed& before = speaker.handed[k - 2];
      const int64_t due_ns =
          platform::period_start_ns(before.epoch_ns, before.start_period + before.periods - 1);
      const int64_t late_ns = speaker.handed[k].at_ns - due_ns;
      late_max_ns = late_ns > late_max_ns ? late_ns : late_max_ns;
      late_sum_ns += late_ns;
      waits++;
    }
    // How close to its start a tone after the first was handed over at the
    // least: one handed within a buffer of it (a wait that woke more than a
    // tone period late, so that the queue took it only in the last period
    // of the tone before) may find its start rendered already, silent.
    int64_t hand_lead_min_ns = INT64_MAX;
    for (size_t k = 1; k < speaker.handed.size(); k++) {
      const NotingSpeaker::Handed& tone = speaker.handed[k];
      const int64_t lead_ns =
          platform::period_start_ns(tone.epoch_ns, tone.start_period) - tone.at_ns;
      hand_lead_min_ns = lead_ns < hand_lead_min_ns ? lead_ns : hand_lead_min_ns;
    }

    const std::string state = output->state();
    const std::string driver = output->driver();
    const int64_t opened_ns = output->opened_ns();
    const int64_t first_due_ns = platform::period_start_ns(first_epoch_ns, 1);

    const int64_t release_start_ns = clock->monotonic_ns();
    release_tones();
    const int64_t release_ns = clock->monotonic_ns() - release_start_ns;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("device=%s driver=%s sweep_ns=%" PRId64 " ideal_ns=%" PRId64
                " left_periods=%d cpu_ns=%" PRId64 " max_rss_kb=%ld wake_late_max_ns=%" PRId64
                " wake_late_mean_ns=%" PRId64 " hand_lead_min_ns=%" PRId64
                " heard_after_ns=%" PRId64 " heard_after_end_ns=%" PRId64 " release_ns=%" PRId64,
                state.c_str(), driver.empty() ? "none" : driver.c_str(), ended_ns - first_epoch_ns,
                platform::period_start_ns(0, 826), left_periods, cpu_used_ns, usage.ru_maxrss,
                late_max_ns, waits > 0 ? late_sum_ns / waits : 0, hand_lead_min_ns,
                heard_ns - ended_ns, heard_ns - end_ns, release_ns);
    if (opened_ns >= 0) std::printf(" open_late_ns=%" PRId64, opened_ns - first_due_ns);
    std::printf("\n");
    std::fflush(stdout);
    machine.keyboard->end_run();
  } catch (const Ending& ending) {
    carry_out_ending(ending);
  }
  // As the program ends: at once when the audio stack is left running.
  platform::end_posix_process(0, playing);
}

// The speaker on Windows: the square wave through waveOut (winmm), 48 kHz
// mono 16-bit, rendered from the timeline the tone queue hands over by the
// same sample renderer as on POSIX. A player thread of our own opens the
// device, feeds it and closes it, so that neither the program's start nor
// its verdict waits for the audio stack; with no device, or one that fails,
// the tones keep their timing in silence. Beep() is not used: it blocks the
// caller for the length of the tone.
//
// Two threads meet here: the program's (sound, silence, release,
// sound_heard_ns) and the player's. The timeline (sound_timeline.h) keeps
// its own lock, the device's life is under control_mutex_.
// The program's thread never waits for the audio stack: the bell asks when
// the sound will have been heard (the device's own play position), and a
// release drops what has not been played and leaves the closing to the
// player.
//
// The renderer runs RENDER_LAG_NS behind the clock, and the player renders
// each buffer once the clock has passed its last sample by
// HAND_OVER_SLACK_NS: the tones it holds have all been handed over,
// whatever pace the device takes buffers at (a file takes them at once),
// and what the lag leaves is the device's queue.
#include <windows.h>
// After windows.h, which defines its types.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "platform/sound_timeline.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

// Buffers of 10 ms, one of wine's mixer periods. Wine's waveOut stops its
// stream once every buffer it holds has been played, and its mixer then
// writes a period of silence each period until the next buffer comes: a
// gap in the middle of the sound. Against a device that takes samples at
// once (a file) every buffer we hand over is played within two periods, so
// the queue is empty again 20 ms after each hand-over whatever the lag;
// buffers of 20 ms, one handed over each 20 ms, then left the stream
// stopped whenever the player woke a little late (1 run in 2 on two
// processors). Handed over each 10 ms, the next buffer comes a period
// early, and the player may wake 10 ms late (or more, as the periods fall)
// without a gap.
constexpr int BUFFER_SAMPLES = OUTPUT_BUFFER_SAMPLES / 2;
constexpr int64_t BUFFER_NS = OUTPUT_BUFFER_NS / 2;
constexpr int BUFFER_COUNT = 32;
// The sound is 160 ms behind the clock: 60 ms of slack for the tones
// handed over, and about 100 ms of sound queued in a device that plays at
// its own pace (wine's waveOut hands buffers back as soon as it has mixed
// them, well before they are heard).
constexpr int64_t RENDER_LAG_NS = 16 * BUFFER_NS;
// A buffer waits this long past its last sample before it is rendered, so
// that a tone handed over late (a busy machine's main thread) still finds
// its place on the timeline instead of a gap.
constexpr int64_t HAND_OVER_SLACK_NS = 6 * BUFFER_NS;
// The play position runs ahead of the output: wine counts a sample played
// once its mixer has taken it, and hands it on to the device up to some
// 50 ms later (measured through ALSA's file device: the samples at the
// position reach the file 12 to 51 ms after it). A release, or the end of
// the process, before then would cut the end of the sound.
constexpr int64_t PAST_POSITION_NS = 8 * BUFFER_NS;

int64_t now_ns() { return win32_clock()->monotonic_ns(); }

}  // namespace

// Loaded on the player thread, not linked in: loading winmm.dll loads the
// audio drivers, which would hold up the process's start and its verdict
// (some 25 ms under wine).
bool load_wave_api(WaveApi& api) {
  HMODULE winmm = LoadLibraryW(L"winmm.dll");
  if (winmm == nullptr) return false;
  return fetch(winmm, "waveOutOpen", api.open) &&
         fetch(winmm, "waveOutPrepareHeader", api.prepare_header) &&
         fetch(winmm, "waveOutUnprepareHeader", api.unprepare_header) &&
         fetch(winmm, "waveOutWrite", api.write) && fetch(winmm, "waveOutReset", api.reset) &&
         fetch(winmm, "waveOutClose", api.close) &&
         fetch(winmm, "waveOutGetPosition", api.get_position);
}

namespace {

class Win32Speaker : public Speaker {
 public:
  explicit Win32Speaker(bool (*load)(WaveApi&)) : load_(load) {}

  void prepare() override {
    std::lock_guard<std::mutex> lock(control_mutex_);
    start_player();
    want_open_ = true;
    SetEvent(control_event_);
  }

  void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) override {
    timeline_.add({period_start_ns(epoch_ns, start_period),
                   period_start_ns(epoch_ns, start_period + periods), divisor});
    std::lock_guard<std::mutex> lock(control_mutex_);
    start_player();
    want_open_ = true;
    SetEvent(control_event_);
  }

  void silence() override { timeline_.cut(now_ns()); }

  // The sound is not wanted any more: what the device has not played yet is
  // dropped, not waited for; the player closes the device.
  void release() override {
    timeline_.drop();
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (!want_open_) return;
    want_open_ = false;
    SetEvent(control_event_);
  }

  // From the device's play position: the instant it reaches the sample
  // where the sound handed over ends, counted back from where it stands
  // now. Once the position has passed that sample the instant is behind
  // us, and it holds still however often it is asked, as the position runs
  // on at the pace the device plays.
  int64_t sound_heard_ns() override {
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (!want_open_ || unavailable_) return 0;
    if (device_ == nullptr) return -1;  // still opening
    int64_t end_sample;
    if (!timeline_.fed_end_sample(end_sample)) return -1;  // not all rendered yet
    if (end_sample < 0) return 0;
    MMTIME position{};
    position.wType = TIME_SAMPLES;
    if (wave_.get_position(device_, &position, sizeof position) != MMSYSERR_NOERROR ||
        position.wType != TIME_SAMPLES) {
      return 0;  // a device that cannot tell is not waited for
    }
    const int64_t left = end_sample - static_cast<int64_t>(position.u.sample);
    const int64_t heard_ns = now_ns() + left * NS_PER_SECOND / SAMPLE_RATE_HZ + PAST_POSITION_NS;
    return heard_ns > 0 ? heard_ns : 0;
  }

 private:
  void start_player() {
    if (player_started_) return;
    player_started_ = true;
    control_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wave_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The player lives as long as the process; the process's exit ends it.
    std::thread([this] { play(); }).detach();
  }

  void play() {
    for (;;) {
      bool want;
      {
        std::lock_guard<std::mutex> lock(control_mutex_);
        want = want_open_;
      }
      DWORD wait_ms = INFINITE;
      if (want && device_ == nullptr && !unavailable()) open_device();
      if (!want && device_ != nullptr) close_device();
      if (device_ != nullptr) wait_ms = feed();
      HANDLE events[2] = {control_event_, wave_event_};
      WaitForMultipleObjects(device_ != nullptr ? 2 : 1, events, FALSE, wait_ms);
    }
  }

  bool unavailable() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return unavailable_;
  }

  void set_unavailable() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    unavailable_ = true;
  }

  void open_device() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = SAMPLE_RATE_HZ;
    format.wBitsPerSample = 16;
    format.nBlockAlign = sizeof(int16_t);
    format.nAvgBytesPerSec = SAMPLE_RATE_HZ * sizeof(int16_t);
    if (!wave_loaded_) {
      wave_loaded_ = true;
      if (!load_(wave_)) {
        set_unavailable();
        return;
      }
    }
    HWAVEOUT device = nullptr;
    if (wave_.open(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(wave_event_), 0,
                   CALLBACK_EVENT) != MMSYSERR_NOERROR) {
      // No device, or none that takes the format: silence for the rest of
      // the process, without trying again at every tone.
      set_unavailable();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      device_ = device;
    }
    for (int i = 0; i < BUFFER_COUNT; i++) {
      WAVEHDR& h = headers_[static_cast<size_t>(i)];
      h = WAVEHDR{};
      h.lpData = reinterpret_cast<LPSTR>(samples_[static_cast<size_t>(i)].data());
      h.dwBufferLength = BUFFER_SAMPLES * sizeof(int16_t);
      if (wave_.prepare_header(device_, &h, sizeof h) != MMSYSERR_NOERROR) {
        close_device();
        set_unavailable();
        return;
      }
      queued_[static_cast<size_t>(i)] = false;
    }
    timeline_.open_output(OutputDelay{});
  }

  void close_device() {
    HWAVEOUT device;
    {
      std::lock_guard<std::mutex> lock(control_mutex_);
      device = device_;
      device_ = nullptr;
    }
    // What the device holds is dropped at once.
    wave_.reset(device);
    for (WAVEHDR& h : headers_) wave_.unprepare_header(device, &h, sizeof h);
    wave_.close(device);
    timeline_.close_output();
  }

  static DWORD wait_ms(int64_t ns) {
    return static_cast<DWORD>(std::max<int64_t>((ns + 999'999) / 1'000'000, 1));
  }

  // Hands the device every free buffer whose last sample's instant (and the
  // slack) the clock has passed; the milliseconds until the next one is due.
  DWORD feed() {
    for (int i = 0; i < BUFFER_COUNT; i++) {
      const size_t b = static_cast<size_t>(i);
      if (queued_[b] && !(headers_[b].dwFlags & WHDR_DONE)) continue;
      queued_[b] = false;
      const int64_t now = now_ns();
      // A buffer is rendered once the clock has passed its last sample and
      // the slack: every tone it holds has been handed over by then.
      const int64_t due_ns = timeline_.fed_due_ns(BUFFER_SAMPLES, HAND_OVER_SLACK_NS);
      if (due_ns < 0 && idle_due_ns_ > now) return wait_ms(idle_due_ns_ - now);
      if (due_ns > now) return wait_ms(due_ns - now);
      const bool sounding = timeline_.render_fed(samples_[b].data(), BUFFER_SAMPLES, now);
      // Silence goes out at the pace it plays, whatever the device takes.
      idle_due_ns_ = sounding ? -1 : now + BUFFER_NS;
      headers_[b].dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
      if (wave_.write(device_, &headers_[b], sizeof headers_[b]) == MMSYSERR_NOERROR) {
        queued_[b] = true;
      }
    }
    // Every buffer is with the device: its event says when one comes back.
    // Idle, a buffer of silence each BUFFER_NS keeps the device going.
    return static_cast<DWORD>(BUFFER_NS / 1'000'000);
  }

  bool (*const load_)(WaveApi&);
  std::mutex control_mutex_;
  bool player_started_ = false;
  bool want_open_ = false;
  bool unavailable_ = false;
  HWAVEOUT device_ = nullptr;  // set and cleared by the player
  HANDLE control_event_ = nullptr;
  HANDLE wave_event_ = nullptr;

  // Loaded by the player before device_ is first set; read by the program's
  // thread only while device_ is set.
  WaveApi wave_{};
  bool wave_loaded_ = false;

  // The player's own.
  int64_t idle_due_ns_ = -1;
  std::array<WAVEHDR, BUFFER_COUNT> headers_{};
  std::array<bool, BUFFER_COUNT> queued_{};
  std::array<std::array<int16_t, BUFFER_SAMPLES>, BUFFER_COUNT> samples_{};

  SoundTimeline timeline_{RENDER_LAG_NS};
};

}  // namespace

Speaker* wave_speaker(bool (*load)(WaveApi&)) { return new Win32Speaker(load); }

Speaker* win32_speaker() {
  // Never destroyed: the player thread may still use it while the process
  // exits.
  static Speaker* const speaker = wave_speaker(load_wave_api);
  return speaker;
}

}  // namespace platform

// The speaker on Windows: the square wave through waveOut (winmm), 48 kHz
// mono 16-bit, rendered from the timeline the tone queue hands over by the
// same sample renderer as on POSIX. A player thread of our own opens the
// device, feeds it and closes it, so that neither the program's start nor
// its verdict waits for the audio stack; with no device, or one that fails,
// the tones keep their timing in silence. Beep() is not used: it blocks the
// caller for the length of the tone.
//
// Two threads meet here: the program's (sound, silence, release) and the
// player's. The timeline and the renderer's state are shared under
// timeline_mutex_, the device's life under control_mutex_.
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
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sample_renderer.h"
#include "platform/win32.h"

namespace platform {

namespace {

// 20 ms a buffer. The sound is 160 ms behind the clock: 60 ms of slack for
// the tones handed over, and about 100 ms of sound queued in the device
// (wine's waveOut hands buffers back as soon as it has mixed them, well
// before they are heard).
constexpr int BUFFER_SAMPLES = 960;
constexpr int BUFFER_COUNT = 16;
constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t BUFFER_NS = int64_t{BUFFER_SAMPLES} * NS_PER_SECOND / SAMPLE_RATE_HZ;
constexpr int64_t RENDER_LAG_NS = 8 * BUFFER_NS;
// A buffer waits this long past its last sample before it is rendered, so
// that a tone handed over late (a busy machine's main thread) still finds
// its place on the timeline instead of a gap.
constexpr int64_t HAND_OVER_SLACK_NS = 3 * BUFFER_NS;
constexpr int64_t MAX_CATCH_UP_NS = 250'000'000;
// How long a release waits for the device to play out what the timeline
// still holds; a device that stops taking buffers is given up on.
constexpr int64_t DRAIN_PATIENCE_NS = 300'000'000;

int64_t now_ns() { return win32_clock()->monotonic_ns(); }

class Win32Speaker : public Speaker {
 public:
  void prepare() override {
    std::lock_guard<std::mutex> lock(control_mutex_);
    start_player();
    want_open_ = true;
    SetEvent(control_event_);
  }

  void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) override {
    {
      std::lock_guard<std::mutex> lock(timeline_mutex_);
      segments_.push_back({period_start_ns(epoch_ns, start_period),
                           period_start_ns(epoch_ns, start_period + periods), divisor});
    }
    std::lock_guard<std::mutex> lock(control_mutex_);
    start_player();
    want_open_ = true;
    SetEvent(control_event_);
  }

  void silence() override {
    const int64_t cut_ns = now_ns();
    std::lock_guard<std::mutex> lock(timeline_mutex_);
    cut_segments(segments_, cut_ns);
  }

  // What the timeline still holds plays out (it is at most the render lag
  // and the device's queue behind the clock), then the device is closed,
  // so that the end of a sound is not cut and a launched command finds the
  // device free.
  void release() override {
    std::unique_lock<std::mutex> lock(control_mutex_);
    if (!want_open_) return;
    want_open_ = false;
    SetEvent(control_event_);
    closed_.wait_for(lock, std::chrono::nanoseconds(DRAIN_PATIENCE_NS + BUFFER_COUNT * BUFFER_NS),
                     [this] { return !open_; });
    // A device that did not finish in time is closed by the player later;
    // the sound it held is not wanted any more.
    std::lock_guard<std::mutex> timeline_lock(timeline_mutex_);
    segments_.clear();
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
      if (want && device_ == nullptr && !failed_) open_device();
      if (device_ != nullptr) {
        const bool draining = !want;
        wait_ms = feed(draining);
        if (draining && (played_out() || drain_expired())) close_device();
      }
      HANDLE events[2] = {control_event_, wave_event_};
      WaitForMultipleObjects(device_ != nullptr ? 2 : 1, events, FALSE, wait_ms);
    }
  }

  void open_device() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = SAMPLE_RATE_HZ;
    format.wBitsPerSample = 16;
    format.nBlockAlign = sizeof(int16_t);
    format.nAvgBytesPerSec = SAMPLE_RATE_HZ * sizeof(int16_t);
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(wave_event_), 0,
                    CALLBACK_EVENT) != MMSYSERR_NOERROR) {
      // No device, or none that takes the format: silence for the rest of
      // the process, without trying again at every tone.
      failed_ = true;
      return;
    }
    device_ = device;
    for (int i = 0; i < BUFFER_COUNT; i++) {
      WAVEHDR& h = headers_[static_cast<size_t>(i)];
      h = WAVEHDR{};
      h.lpData = reinterpret_cast<LPSTR>(samples_[static_cast<size_t>(i)].data());
      h.dwBufferLength = BUFFER_SAMPLES * sizeof(int16_t);
      if (waveOutPrepareHeader(device_, &h, sizeof h) != MMSYSERR_NOERROR) {
        close_device();
        failed_ = true;
        return;
      }
      queued_[static_cast<size_t>(i)] = false;
    }
    drain_start_ns_ = -1;
    std::lock_guard<std::mutex> lock(control_mutex_);
    open_ = true;
  }

  void close_device() {
    waveOutReset(device_);
    for (WAVEHDR& h : headers_) waveOutUnprepareHeader(device_, &h, sizeof h);
    waveOutClose(device_);
    device_ = nullptr;
    {
      std::lock_guard<std::mutex> timeline_lock(timeline_mutex_);
      renderer_ = SampleRenderer{RENDER_LAG_NS, MAX_CATCH_UP_NS};
    }
    std::lock_guard<std::mutex> lock(control_mutex_);
    open_ = false;
    closed_.notify_all();
  }

  // Hands the device every free buffer whose last sample's instant (and the
  // slack) the clock has passed; the milliseconds until the next one is due.
  DWORD feed(bool draining) {
    for (int i = 0; i < BUFFER_COUNT; i++) {
      const size_t b = static_cast<size_t>(i);
      if (queued_[b] && !(headers_[b].dwFlags & WHDR_DONE)) continue;
      queued_[b] = false;
      std::lock_guard<std::mutex> lock(timeline_mutex_);
      // Nothing left to play while draining: no more buffers.
      if (draining && segments_.empty()) continue;
      const int64_t now = now_ns();
      if (!renderer_.sounding && idle_due_ns_ > now) {
        return static_cast<DWORD>(std::max<int64_t>((idle_due_ns_ - now + 999'999) / 1'000'000, 1));
      }
      if (renderer_.sounding) {
        // A buffer is rendered once the clock has passed its last sample:
        // every tone it holds has been handed over by then.
        const int64_t due_ns = renderer_.anchor_ns +
                               (renderer_.next_sample + BUFFER_SAMPLES - renderer_.anchor_sample) *
                                   NS_PER_SECOND / SAMPLE_RATE_HZ;
        if (due_ns + HAND_OVER_SLACK_NS > now) {
          const int64_t ms = (due_ns + HAND_OVER_SLACK_NS - now + 999'999) / 1'000'000;
          return static_cast<DWORD>(std::max<int64_t>(ms, 1));
        }
      }
      render_samples(renderer_, segments_, now, samples_[b].data(), BUFFER_SAMPLES);
      // Silence goes out at the pace it plays, whatever the device takes.
      idle_due_ns_ = renderer_.sounding ? -1 : now + BUFFER_NS;
      headers_[b].dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
      if (waveOutWrite(device_, &headers_[b], sizeof headers_[b]) == MMSYSERR_NOERROR) {
        queued_[b] = true;
      }
    }
    // Every buffer is with the device: its event says when one comes back.
    // Idle, a buffer of silence each BUFFER_NS keeps the device going.
    return static_cast<DWORD>(BUFFER_NS / 1'000'000);
  }

  bool played_out() {
    {
      std::lock_guard<std::mutex> lock(timeline_mutex_);
      if (!segments_.empty()) return false;
    }
    for (int i = 0; i < BUFFER_COUNT; i++) {
      const size_t b = static_cast<size_t>(i);
      if (queued_[b] && !(headers_[b].dwFlags & WHDR_DONE)) return false;
    }
    return true;
  }

  bool drain_expired() {
    if (drain_start_ns_ < 0) drain_start_ns_ = now_ns();
    return now_ns() - drain_start_ns_ > DRAIN_PATIENCE_NS;
  }

  std::mutex control_mutex_;
  std::condition_variable closed_;
  bool player_started_ = false;
  bool want_open_ = false;
  bool open_ = false;
  HANDLE control_event_ = nullptr;
  HANDLE wave_event_ = nullptr;

  // The player's own.
  HWAVEOUT device_ = nullptr;
  bool failed_ = false;
  int64_t drain_start_ns_ = -1;
  int64_t idle_due_ns_ = -1;
  std::array<WAVEHDR, BUFFER_COUNT> headers_{};
  std::array<bool, BUFFER_COUNT> queued_{};
  std::array<std::array<int16_t, BUFFER_SAMPLES>, BUFFER_COUNT> samples_{};

  std::mutex timeline_mutex_;
  std::deque<ToneSegment> segments_;
  SampleRenderer renderer_{RENDER_LAG_NS, MAX_CATCH_UP_NS};
};

}  // namespace

Speaker* win32_speaker() {
  // Never destroyed: the player thread may still use it while the process
  // exits.
  static Win32Speaker* const speaker = new Win32Speaker;
  return speaker;
}

}  // namespace platform

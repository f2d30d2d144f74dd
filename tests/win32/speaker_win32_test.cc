// The Windows speaker on a waveOut device of the test's own: one that plays
// what it is given at the pace of the clock from its first buffer (never
// past what it holds) and tells its play position, one that cannot tell
// it, and none at all. The bell asks the speaker when the sound will have
// been heard, as here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sample_renderer.h"
#include "platform/win32/win32.h"

namespace {

using platform::NS_PER_SECOND;
using platform::SAMPLE_RATE_HZ;

int64_t now_ns() { return platform::win32_clock()->monotonic_ns(); }

struct FakeDevice {
  bool opens = true;
  bool tells_position = true;

  std::mutex mutex;
  HANDLE event = nullptr;
  int64_t first_write_ns = -1;
  std::vector<int16_t> samples;  // everything written, in order
  // Each buffer written: the samples written by then, and when.
  std::vector<std::pair<int64_t, int64_t>> writes;
  bool closed = false;

  // The play position at at_ns: the clock's pace from the first buffer,
  // never past what it has been given.
  int64_t position(int64_t at_ns) {
    if (first_write_ns < 0) return 0;
    const int64_t paced = (at_ns - first_write_ns) * SAMPLE_RATE_HZ / NS_PER_SECOND;
    return std::min<int64_t>(paced, static_cast<int64_t>(samples.size()));
  }

  // When the position passed sample s: once it was written, and once the
  // clock's pace had come to it.
  int64_t played_ns(int64_t s) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [written, at_ns] : writes) {
      if (written > s) {
        return std::max(at_ns, first_write_ns + (s + 1) * NS_PER_SECOND / SAMPLE_RATE_HZ);
      }
    }
    return -1;
  }

  // The last sample that is not silent; -1 when all are.
  int64_t last_sounding() {
    std::lock_guard<std::mutex> lock(mutex);
    for (int64_t s = static_cast<int64_t>(samples.size()) - 1; s >= 0; s--) {
      if (samples[static_cast<size_t>(s)] != 0) return s;
    }
    return -1;
  }
};

FakeDevice* next_device = nullptr;  // the device the next open gets

FakeDevice& device_of(HWAVEOUT handle) { return *reinterpret_cast<FakeDevice*>(handle); }

MMRESULT WINAPI fake_open(LPHWAVEOUT handle, UINT, LPCWAVEFORMATEX format, DWORD_PTR callback,
                          DWORD_PTR, DWORD flags) {
  FakeDevice* device = next_device;
  if (!device->opens) return MMSYSERR_NODRIVER;
  EXPECT_EQ(format->nSamplesPerSec, static_cast<DWORD>(SAMPLE_RATE_HZ));
  EXPECT_EQ(format->nChannels, 1);
  EXPECT_EQ(format->wBitsPerSample, 16);
  EXPECT_EQ(flags & CALLBACK_TYPEMASK, static_cast<DWORD>(CALLBACK_EVENT));
  device->event = reinterpret_cast<HANDLE>(callback);
  *handle = reinterpret_cast<HWAVEOUT>(device);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fake_prepare(HWAVEOUT, LPWAVEHDR header, UINT) {
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fake_unprepare(HWAVEOUT, LPWAVEHDR header, UINT) {
  header->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

// Taken at once and handed back, as wine's waveOut does once its mixer has
// the samples; they play at the device's pace.
MMRESULT WINAPI fake_write(HWAVEOUT handle, LPWAVEHDR header, UINT) {
  FakeDevice& device = device_of(handle);
  {
    std::lock_guard<std::mutex> lock(device.mutex);
    const int64_t at_ns = now_ns();
    if (device.first_write_ns < 0) device.first_write_ns = at_ns;
    const auto* data = reinterpret_cast<const int16_t*>(header->lpData);
    device.samples.insert(device.samples.end(), data,
                          data + header->dwBufferLength / sizeof(int16_t));
    device.writes.emplace_back(static_cast<int64_t>(device.samples.size()), at_ns);
  }
  header->dwFlags |= WHDR_DONE;
  SetEvent(device.event);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fake_reset(HWAVEOUT) { return MMSYSERR_NOERROR; }

MMRESULT WINAPI fake_close(HWAVEOUT handle) {
  FakeDevice& device = device_of(handle);
  std::lock_guard<std::mutex> lock(device.mutex);
  device.closed = true;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI fake_position(HWAVEOUT handle, LPMMTIME time, UINT) {
  FakeDevice& device = device_of(handle);
  if (!device.tells_position) return MMSYSERR_NOTSUPPORTED;
  std::lock_guard<std::mutex> lock(device.mutex);
  time->wType = TIME_SAMPLES;
  time->u.sample = static_cast<DWORD>(device.position(now_ns()));
  return MMSYSERR_NOERROR;
}

bool load_fake(platform::WaveApi& api) {
  api = {fake_open,  fake_prepare, fake_unprepare, fake_write,
         fake_reset, fake_close,   fake_position};
  return true;
}

constexpr int DIVISOR_1KHZ = 1193;
constexpr int TONE_PERIODS = 30;  // about 51 ms
// Well inside the bell's own limit (its patience and two seconds more), and
// seconds wide: a machine however busy names the instant within it.
constexpr int64_t ASK_FOR_NS = 2 * NS_PER_SECOND;

// Asks as the bell does, from the end of the tone on: the first answer
// that names an instant already come (0 for nothing to wait for), or -1
// when none came within ASK_FOR_NS.
int64_t ask_until_heard(platform::Speaker& speaker, int64_t epoch_ns) {
  const int64_t tone_end_ns = platform::period_start_ns(epoch_ns, 1 + TONE_PERIODS);
  while (now_ns() < tone_end_ns) Sleep(1);
  const int64_t give_up_ns = now_ns() + ASK_FOR_NS;
  while (now_ns() < give_up_ns) {
    const int64_t heard_ns = speaker.sound_heard_ns();
    if (heard_ns >= 0 && heard_ns <= now_ns()) return heard_ns;
    Sleep(1);
  }
  return -1;
}

// The device is the test's until the player has closed it.
void release_and_wait_closed(platform::Speaker& speaker, FakeDevice& device) {
  speaker.release();
  const int64_t give_up_ns = now_ns() + 10 * NS_PER_SECOND;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(device.mutex);
      if (device.closed) return;
    }
    if (now_ns() > give_up_ns) {
      ADD_FAILURE() << "the player did not close the device";
      std::abort();  // the player would go on using the test's device
    }
    Sleep(1);
  }
}

TEST(WaveSpeaker, TheSoundIsHeardWhenThePlayPositionHasPassedItsEnd) {
  FakeDevice device;
  next_device = &device;
  platform::Speaker& speaker = *platform::wave_speaker(load_fake);
  speaker.prepare();
  const int64_t epoch_ns = now_ns();
  speaker.sound(epoch_ns, 1, DIVISOR_1KHZ, TONE_PERIODS);
  const int64_t heard_ns = ask_until_heard(speaker, epoch_ns);
  // The instant comes, and holds still once come: asked again, it names
  // the same one (the position runs on in step with the clock).
  ASSERT_GT(heard_ns, 0) << "no heard instant came within the bell's limit";
  const int64_t again_ns = speaker.sound_heard_ns();
  EXPECT_LE(again_ns, now_ns());
  const int64_t last = device.last_sounding();
  ASSERT_GE(last, 0) << "nothing sounded";
  const int64_t played_ns = device.played_ns(last);
  ASSERT_GT(played_ns, 0);
  // Never before the last sounding sample has been played, nor held
  // seconds past it.
  EXPECT_GE(heard_ns, played_ns);
  EXPECT_LT(heard_ns, played_ns + NS_PER_SECOND / 2);
  // The tone played whole: 30 periods of 2048 / 1193182 s.
  int64_t first = 0;
  while (device.samples[static_cast<size_t>(first)] == 0) first++;
  const int64_t tone_samples =
      int64_t{TONE_PERIODS} * 2048 * SAMPLE_RATE_HZ / platform::TIMER_INPUT_HZ;
  EXPECT_NEAR(static_cast<double>(last + 1 - first), static_cast<double>(tone_samples),
              2.0 * SAMPLE_RATE_HZ / 1000);
  release_and_wait_closed(speaker, device);
}

TEST(WaveSpeaker, WithoutAPositionOrADeviceNothingIsWaitedFor) {
  struct Case {
    const char* name;
    bool opens, tells_position;
  } cases[] = {
      {"a device that cannot tell its position", true, false},
      {"no device", false, false},
  };
  for (const Case& c : cases) {
    auto* device = new FakeDevice;  // kept: a player may still hold it
    device->opens = c.opens;
    device->tells_position = c.tells_position;
    next_device = device;
    platform::Speaker& speaker = *platform::wave_speaker(load_fake);
    speaker.prepare();
    const int64_t epoch_ns = now_ns();
    speaker.sound(epoch_ns, 1, DIVISOR_1KHZ, TONE_PERIODS);
    EXPECT_EQ(ask_until_heard(speaker, epoch_ns), 0) << c.name;
    speaker.release();
  }
}

}  // namespace

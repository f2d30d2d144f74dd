// The tone queue, its waits, the sweep and the bell, on the in-memory
// machine: virtual time moves only when the program waits, so every instant
// below is exact.
#include "screen/tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "memory/memory_machine.h"
#include "memory/running_machine.h"
#include "screen/text_console.h"

namespace {

using platform::period_start_ns;

// A machine with the run's start-up made, as the program makes it.
struct TonesTest : ::testing::Test {
  TonesTest() {
    start_up();
    open_console();
  }
  // When tone period p of the playing that began at epoch_ns begins.
  int64_t at_period(int64_t epoch_ns, int64_t period) const {
    return period_start_ns(epoch_ns, period);
  }
  memory::MemoryMachine m;
};

// The instants are worked out here with exact integers: floor(p * 2048e9 /
// 1193182) past the epoch.
TEST(PeriodStart, InstantsOnTheTimeline) {
  struct Case {
    const char* name;
    int64_t epoch_ns, period, start_ns;
  };
  const Case cases[] = {
      {"the epoch itself", 0, 0, 0},
      {"one period, rounded down", 0, 1, 1716418},
      {"the sweep's end", 0, 825, 1416045498},
      {"from a late epoch", 5, 33, 56641824},
      {"from a negative epoch", -7, 3, 5149249},
      {"a thousand seconds of periods from a day-old clock", 86'400'000'000'000, 582608,
       87399999316114},
      {"past what 64-bit products hold", 0, int64_t{1} << 40, 1887222413416601993},
      {"half the 64-bit range of instants", 0, 2686806670415, 4611685443637198683},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::period_start_ns(c.epoch_ns, c.period), c.start_ns) << c.name;
  }
}

TEST(TonePeriods, DurationsInTicks) {
  struct Case {
    float duration_ticks;
    int periods;
  };
  const Case cases[] = {
      {1.0f, 33},        {2.0f, 66},        {0.5f, 16},  // D = 11
      {0.25f, 9},                                        // 5.5 rounds to the even 6
      {0.75f, 24},                                       // 16.5 rounds to the even 16
      {0.0625f, 1},                                      // D = 1
      {0.02f, 0},                                        // 0.44: too short to sound
      {0.0f, 0},         {2978.0f, 65535},  // D = 65516, n = 98274: held at the counter's limit
      {65535.0f, 65535}, {65535.4f, 65535}, {65535.5f, -1},  // rounds to 65536
      {-0.0f, -1},       {-1.0f, -1},       {NAN, -1},      {INFINITY, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tone_periods(c.duration_ticks), c.periods) << "duration " << c.duration_ticks;
  }
}

// What the screen shows, row after row.
std::string screen_text(memory::MemoryMachine& m) {
  std::string text;
  for (int row = 1; row <= m.display.height(); row++) text += m.display.row_text(row) + "\n";
  return text;
}

TEST(Tones, FrequencyLimits) {
  struct Case {
    int16_t frequency_hz;
    int divisor;  // 0: refused with error 5
  };
  const Case cases[] = {
      {37, 32248}, {32767, 36}, {0, 18}, {440, 2711}, {36, 0}, {1, 0}, {-1, 0}, {-32768, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frequency " << c.frequency_hz);
    memory::MemoryMachine machine;
    start_up();
    open_console();
    if (c.divisor == 0) {
      EXPECT_TRUE(ends_run([&] { play_tone(c.frequency_hz, 1.0f); }));
      EXPECT_TRUE(machine.speaker.sounds.empty());
      EXPECT_NE(screen_text(machine).find("Illegal function call"), std::string::npos);
    } else {
      play_tone(c.frequency_hz, 1.0f);
      ASSERT_EQ(machine.speaker.sounds.size(), 1u);
      EXPECT_EQ(machine.speaker.sounds[0].divisor, c.divisor);
      EXPECT_EQ(machine.speaker.sounds[0].periods, 33);
      EXPECT_TRUE(tones_active());
    }
  }
}

TEST(Tones, RefusedDurations) {
  for (float duration : {-0.0f, -1.0f, 65536.0f}) {
    SCOPED_TRACE(testing::Message() << "duration " << duration);
    memory::MemoryMachine machine;
    start_up();
    open_console();
    EXPECT_TRUE(ends_run([&] { play_tone(440, duration); }));
    EXPECT_TRUE(machine.speaker.sounds.empty());
  }
}

TEST_F(TonesTest, TooShortToSoundQueuesAndWaitsForNothing) {
  play_tone(440, 1.0f);
  play_tone(440, 1.0f);
  const int64_t before_ns = m.clock.now_ns;
  play_tone(440, 0.02f);  // would wait, were anything queued
  EXPECT_EQ(m.clock.now_ns, before_ns);
  EXPECT_EQ(m.speaker.sounds.size(), 2u);
}

TEST_F(TonesTest, DurationZeroSilencesWhateverTheFrequency) {
  play_tone(440, 1.0f);
  play_tone(440, 1.0f);
  m.clock.advance_ns(period_start_ns(0, 5));
  ASSERT_TRUE(tones_active());
  const int64_t now_ns = m.clock.now_ns;
  play_tone(-7, 0.0f);
  EXPECT_FALSE(tones_active());
  ToneState state = tone_state();
  EXPECT_EQ(state.waiting_tones, 0);
  EXPECT_EQ(state.periods_left, 0);
  ASSERT_FALSE(m.speaker.silences.empty());
  EXPECT_EQ(m.speaker.silences.back(), now_ns);
  EXPECT_EQ(m.clock.now_ns, now_ns);
}

// The queue between two looks follows the clock alone, to the nanosecond.
TEST_F(TonesTest, QueueFollowsTheClock) {
  const int64_t epoch_ns = m.clock.now_ns;
  play_tone(440, 1.0f);
  play_tone(880, 0.5f);
  struct Case {
    int64_t at_ns;
    ToneState state;
  };
  const Case cases[] = {
      {epoch_ns, {2, 0, true}},
      {at_period(epoch_ns, 1) - 1, {2, 0, true}},
      {at_period(epoch_ns, 1), {1, 33, true}},
      {at_period(epoch_ns, 33), {1, 1, true}},
      {at_period(epoch_ns, 34) - 1, {1, 1, true}},
      {at_period(epoch_ns, 34), {0, 16, true}},
      {at_period(epoch_ns, 49), {0, 1, true}},
      {at_period(epoch_ns, 50) - 1, {0, 1, true}},
      {at_period(epoch_ns, 50), {0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at_ns - epoch_ns << " ns");
    m.clock.now_ns = c.at_ns;
    ToneState state = tone_state();
    EXPECT_EQ(state.waiting_tones, c.state.waiting_tones);
    EXPECT_EQ(state.periods_left, c.state.periods_left);
    EXPECT_EQ(state.active, c.state.active);
    EXPECT_EQ(tones_active(), c.state.active);
  }
  // Playing that starts again counts from a new epoch.
  play_tone(440, 1.0f);
  EXPECT_EQ(m.speaker.sounds.back().epoch_ns, m.clock.now_ns);
  EXPECT_EQ(m.speaker.sounds.back().start_period, 1);
}

TEST_F(TonesTest, ThirdCallWaitsForTheFirstTonesLastPeriod) {
  const int64_t epoch_ns = m.clock.now_ns;
  play_tone(440, 1.0f);
  play_tone(440, 1.0f);
  EXPECT_EQ(m.clock.now_ns, epoch_ns);
  EXPECT_EQ(m.keyboard.waits, 0);
  play_tone(440, 1.0f);
  EXPECT_EQ(m.clock.now_ns, at_period(epoch_ns, 33));
  EXPECT_EQ(m.keyboard.waits, 1);  // one sleep to the deadline, no polling
  ASSERT_EQ(m.speaker.sounds.size(), 3u);
  EXPECT_EQ(m.speaker.sounds[2].start_period, 67);
  EXPECT_EQ(m.speaker.sounds[2].called_at_ns, at_period(epoch_ns, 33));
}

// With one tone sounding, a call waits while it has two or more periods left.
TEST(Tones, CallWaitsWhileTheSoundingToneHasTwoPeriodsLeft) {
  struct Case {
    int64_t called_at_period, returns_at_period;
  };
  const Case cases[] = {{0, 0}, {1, 33}, {31, 33}, {32, 33}, {33, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "called in period " << c.called_at_period);
    memory::MemoryMachine m;
    start_up();
    open_console();
    const int64_t epoch_ns = m.clock.now_ns;
    play_tone(440, 1.0f);
    m.clock.now_ns = period_start_ns(epoch_ns, c.called_at_period);
    play_tone(440, 1.0f);
    EXPECT_EQ(m.clock.now_ns, period_start_ns(epoch_ns, c.returns_at_period));
    EXPECT_EQ(m.speaker.sounds.back().start_period, 34);
  }
}

// The frequency is judged after the wait, so the refusal comes only then.
TEST_F(TonesTest, FrequencyJudgedAfterTheWait) {
  const int64_t epoch_ns = m.clock.now_ns;
  play_tone(440, 1.0f);
  play_tone(440, 1.0f);
  EXPECT_TRUE(ends_run([&] { play_tone(20, 1.0f); }));
  EXPECT_EQ(m.speaker.sounds.size(), 2u);
  EXPECT_EQ(m.speaker.silences.back(), at_period(epoch_ns, 33));
}

TEST_F(TonesTest, SweepRisesInTwentyFiveTonesBackToBack) {
  const int64_t epoch_ns = m.clock.now_ns;
  tone_sweep();
  const auto& sounds = m.speaker.sounds;
  ASSERT_EQ(sounds.size(), 25u);
  for (int k = 1; k <= 25; k++) {
    SCOPED_TRACE(testing::Message() << "tone " << k);
    const auto& sound = sounds[k - 1];
    EXPECT_EQ(sound.divisor, 1193180 / (281 + 20 * k));
    EXPECT_EQ(sound.periods, 33);
    EXPECT_EQ(sound.epoch_ns, epoch_ns);
    EXPECT_EQ(sound.start_period, 1 + 33 * (k - 1));
  }
  EXPECT_EQ(m.keyboard.waits, 23);
  // Between 33 and 67 periods are still to sound when it returns.
  ToneState state = tone_state();
  const int to_sound = state.periods_left + 33 * state.waiting_tones;
  EXPECT_GE(to_sound, 33);
  EXPECT_LE(to_sound, 67);
  m.clock.now_ns = at_period(epoch_ns, 826) - 1;
  EXPECT_TRUE(tones_active());
  m.clock.now_ns = at_period(epoch_ns, 826);
  EXPECT_FALSE(tones_active());
}

TEST_F(TonesTest, BellRingsOnceTheSweepHasEnded) {
  const int64_t epoch_ns = m.clock.now_ns;
  tone_sweep();
  const int row = console().cursor_row, column = console().cursor_column;
  const std::string before = m.host.out;
  beep();
  EXPECT_EQ(m.clock.now_ns, at_period(epoch_ns, 826));
  EXPECT_EQ(m.host.out, before + "\x07");
  EXPECT_EQ(console().cursor_row, row);
  EXPECT_EQ(console().cursor_column, column);
  // Silent already: at once.
  beep();
  EXPECT_EQ(m.clock.now_ns, at_period(epoch_ns, 826));
  EXPECT_EQ(m.host.out, before + "\x07\x07");
}

// The bell waits for the sound to be heard, as the speaker tells it: a
// device that cannot tell for a quarter of a second is done without for the
// rest of the run; one that names an instant (a server with a long buffer)
// is waited for up to two seconds beyond that quarter.
TEST(Tones, BellWaitsForTheSoundToBeHeard) {
  constexpr int64_t MS = 1'000'000;
  struct Case {
    const char* name;
    int64_t heard_after_ns;  // past the end of the sweep; -1: cannot tell
    int64_t bell_after_ns;
    bool stalled;
  };
  const Case cases[] = {
      {"in step", 0, 0, false},
      {"a buffer behind", 20 * MS + 7, 20 * MS + 7, false},
      {"past the patience", 250 * MS + 1, 250 * MS + 1, false},
      {"a long latency", 500 * MS, 500 * MS, false},
      {"at the limit", 2250 * MS, 2250 * MS, false},
      {"past the limit", 2250 * MS + 1, 2250 * MS, true},
      {"a device that never tells", -1, 250 * MS, true},
  };
  for (const Case& c : cases) {
    memory::MemoryMachine fresh;
    start_up();
    open_console();
    if (c.heard_after_ns < 0) {
      fresh.speaker.heard_ns = -1;
    } else {
      fresh.speaker.heard_after_ns = c.heard_after_ns;
    }
    const int64_t epoch_ns = fresh.clock.now_ns;
    tone_sweep();
    const std::string before = fresh.host.out;
    beep();
    EXPECT_EQ(fresh.clock.now_ns, period_start_ns(epoch_ns, 826) + c.bell_after_ns) << c.name;
    EXPECT_EQ(fresh.host.out, before + "\x07") << c.name;
    // Given up on: the next tone is not handed over, the next bell waits for
    // nothing.
    const size_t sounds = fresh.speaker.sounds.size();
    play_tone(440, 1.0f);
    EXPECT_EQ(fresh.speaker.sounds.size(), sounds + (c.stalled ? 0 : 1)) << c.name;
    const int asked = fresh.speaker.heard_asked;
    const int64_t tone_end_ns = period_start_ns(fresh.clock.now_ns, 34);
    fresh.speaker.heard_after_ns = -1;
    fresh.speaker.heard_ns = 0;
    beep();
    EXPECT_EQ(fresh.clock.now_ns, tone_end_ns) << c.name;
    EXPECT_EQ(fresh.speaker.heard_asked, asked + (c.stalled ? 0 : 1)) << c.name;
  }
}

// The run's signals are answered while the bell waits for the device.
TEST_F(TonesTest, EndSignalDuringTheBellsWaitEndsTheRun) {
  m.speaker.heard_ns = -1;
  const int64_t epoch_ns = m.clock.now_ns;
  tone_sweep();
  const int64_t end_ns = at_period(epoch_ns, 826) + 100'000'000;
  m.keyboard.end_request_at_ns = end_ns;
  const std::string before = m.host.out;
  EXPECT_TRUE(ends_run([&] { beep(); }));
  EXPECT_EQ(m.clock.now_ns, end_ns);
  EXPECT_EQ(m.host.out.find('\x07', before.size()), std::string::npos);
}

TEST_F(TonesTest, BellOnAFailingDeviceIsADeviceError) {
  m.host.stdout_error = 57;
  EXPECT_TRUE(ends_run([&] { beep(); }));
}

// A break pressed while play_tone waits is taken at once, and the end of the
// run silences what was queued.
TEST_F(TonesTest, BreakDuringAWaitIsTaken) {
  const int64_t epoch_ns = m.clock.now_ns;
  const int64_t press_ns = at_period(epoch_ns, 10) + 12345;
  m.keyboard.press(platform::Key::break_key, press_ns);
  EXPECT_TRUE(ends_run([&] { tone_sweep(); }));
  EXPECT_EQ(m.clock.now_ns, press_ns);
  EXPECT_EQ(m.speaker.sounds.size(), 2u);
  ASSERT_FALSE(m.speaker.silences.empty());
  EXPECT_EQ(m.speaker.silences.back(), press_ns);
  EXPECT_FALSE(tones_active());
  EXPECT_GE(m.speaker.releases, 1);
}

TEST_F(TonesTest, ReleaseSilencesAndGivesTheDeviceUp) {
  EXPECT_TRUE(m.speaker.prepared);
  play_tone(440, 1.0f);
  release_tones();
  EXPECT_FALSE(tones_active());
  EXPECT_EQ(m.speaker.releases, 1);
  EXPECT_EQ(m.speaker.silences.size(), 1u);
  play_tone(440, 1.0f);
  EXPECT_TRUE(tones_active());
  EXPECT_EQ(m.speaker.sounds.back().start_period, 1);
}

}  // namespace

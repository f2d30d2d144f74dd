// The speaker's timeline on its own: when the sound's end is named heard,
// for an output that asks for its samples (a device at its pace, a server
// that fills a long buffer first and takes 60 ms at a time), and where the
// end lies for an output fed at our pace.
#include "platform/sound_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::OutputDelay;
using platform::SoundTimeline;

constexpr int64_t MS = 1'000'000;
constexpr int A440 = 2712;
constexpr int BUFFER = platform::OUTPUT_BUFFER_SAMPLES;

struct Request {
  int64_t at_ns;
  int count;
};

// A device that plays from its first request on, asking a buffer at a time.
std::vector<Request> paced_device() {
  std::vector<Request> requests;
  for (int i = 0; i < 50; i++) requests.push_back({i * 20 * MS, BUFFER});
  return requests;
}

// A server with a 260 ms buffer: 13 buffers at once; from 100 ms on (its
// sink's next block once the buffer was full) it takes 60 ms of them each
// 60 ms and asks for as many again: sample n is taken at 40 + 60 k ms, the
// first k with 2880 k > n. Counted from the first request, as if the server
// played from then on, the sound would end 40 ms early.
std::vector<Request> long_server() {
  std::vector<Request> requests;
  for (int i = 0; i < 13; i++) requests.push_back({i * 10'000, BUFFER});
  for (int k = 1; k < 20; k++) {
    for (int i = 0; i < 3; i++) requests.push_back({(40 + k * 60) * MS + i * 10'000, BUFFER});
  }
  return requests;
}

TEST(SoundTimeline, TheEndIsNamedHeardOnceTheOutputHasIt) {
  struct Case {
    const char* name;
    std::vector<Request> requests;
    int64_t tone_start_ns;
    // When the output has the sound's last sample: played by a device, taken
    // by a server; the end is never named heard before, nor much after.
    int64_t has_end_ns;
    int64_t late_at_most_ns;
  };
  // A 100 ms tone. The device plays sample n at n / 48 kHz plus the buffer
  // it holds. The server's first request at its pace, at 100 ms, starts the
  // tone at sample 12480, after the 13 buffers it holds: 4800 samples that
  // it has taken whole at 400 ms.
  const Case cases[] = {
      {"a device at its pace", paced_device(), 100 * MS, 200 * MS + 20 * MS, 1 * MS},
      {"a server with a long buffer", long_server(), 100 * MS, 400 * MS, 1 * MS},
  };
  for (const Case& c : cases) {
    SoundTimeline timeline(0);
    timeline.open_output(OutputDelay{platform::OUTPUT_BUFFER_NS, true, 1, true});
    timeline.add({c.tone_start_ns, c.tone_start_ns + 100 * MS, A440});
    std::vector<int16_t> out(BUFFER);
    for (const Request& r : c.requests) {
      timeline.render_asked(out.data(), r.count, r.at_ns);
      const int64_t heard_ns = timeline.asked_heard_ns(r.at_ns);
      if (r.at_ns < c.has_end_ns) {
        EXPECT_TRUE(heard_ns < 0 || heard_ns > r.at_ns) << c.name << " at " << r.at_ns;
      }
    }
    const int64_t heard_ns = timeline.asked_heard_ns(10'000 * MS);
    EXPECT_GE(heard_ns, c.has_end_ns) << c.name;
    EXPECT_LE(heard_ns, c.has_end_ns + c.late_at_most_ns) << c.name;
    timeline.drop();
    EXPECT_EQ(timeline.asked_heard_ns(10'000 * MS), 0) << c.name;
  }
}

TEST(SoundTimeline, AnOutputThatThrowsTheSoundAwayIsNotWaitedFor) {
  SoundTimeline timeline(0);
  timeline.open_output(OutputDelay{0, false, 1, false});
  timeline.add({0, 100 * MS, A440});
  EXPECT_EQ(timeline.asked_heard_ns(0), 0);
}

TEST(SoundTimeline, AFedOutputIsToldWhereTheSoundEnds) {
  // Rendered 160 ms behind the clock, a buffer at a time: a 30 ms tone
  // handed over at 0 ends at sample 1440 of the output's count.
  SoundTimeline timeline(160 * MS);
  timeline.open_output(OutputDelay{});
  int64_t end = 0;
  ASSERT_TRUE(timeline.fed_end_sample(end));
  EXPECT_EQ(end, -1);
  EXPECT_EQ(timeline.fed_due_ns(BUFFER, 0), -1);  // quiet: nothing to wait for
  timeline.add({0, 30 * MS, A440});
  std::vector<int16_t> out(BUFFER);
  bool sounding = timeline.render_fed(out.data(), BUFFER, 160 * MS);
  EXPECT_TRUE(sounding);
  EXPECT_FALSE(timeline.fed_end_sample(end));
  // The next buffer, up to 40 ms on the timeline, once the clock is past it.
  EXPECT_EQ(timeline.fed_due_ns(BUFFER, 5 * MS), 40 * MS + 5 * MS);
  sounding = timeline.render_fed(out.data(), BUFFER, 200 * MS);
  EXPECT_FALSE(sounding);
  ASSERT_TRUE(timeline.fed_end_sample(end));
  EXPECT_EQ(end, 1440);
  timeline.drop();
  ASSERT_TRUE(timeline.fed_end_sample(end));
  EXPECT_EQ(end, -1);
}

}  // namespace

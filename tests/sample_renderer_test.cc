// The sample renderer on its own: where each tone starts and ends among the
// samples, the square wave's phase across tones and buffers, the catch-up of
// a device that starts late, the cut of the sound, and the lead of an output
// with a long buffer.
#include "platform/sample_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

using platform::render_samples;
using platform::SampleRenderer;
using platform::ToneSegment;

constexpr int64_t MS = 1'000'000;
// 1193182 / 2712 Hz = 440 Hz: a period of 109.09 samples.
constexpr int A440 = 2712;
constexpr int REST = 18;
constexpr int BUFFER = 960;  // 20 ms

// Renders buffers of size samples, the first asked for at start_ns and each
// next one a buffer's time later, until total samples are made.
std::vector<int16_t> render(SampleRenderer& renderer, std::deque<ToneSegment>& segments,
                            int64_t start_ns, int total, int size = BUFFER) {
  std::vector<int16_t> samples(total);
  for (int done = 0; done < total; done += size) {
    const int count = total - done < size ? total - done : size;
    const int64_t now_ns = start_ns + int64_t{done} * 1'000'000'000 / platform::SAMPLE_RATE_HZ;
    render_samples(renderer, segments, now_ns, samples.data() + done, count);
  }
  return samples;
}

// The first and one past the last sounding sample; -1, -1 when all is quiet.
struct Span {
  int first, end;
};
Span sounding(const std::vector<int16_t>& samples) {
  Span span{-1, -1};
  for (int i = 0; i < static_cast<int>(samples.size()); i++) {
    if (samples[i] == 0) continue;
    if (span.first < 0) span.first = i;
    span.end = i + 1;
  }
  return span;
}

TEST(SampleRenderer, ToneBoundariesFallOnTheirSamples) {
  // Anchored with no lag at 0 ns, sample s stands for s / 48000 s: a boundary
  // at t falls on the first sample at or after t.
  struct Case {
    const char* name;
    int64_t start_ns, end_ns;
    Span span;
  };
  const Case cases[] = {
      {"on samples", 10 * MS, 30 * MS, {480, 1440}},
      {"between samples", 10 * MS + 1, 30 * MS + 1, {481, 1441}},
      {"just before a sample", 10 * MS - 1, 30 * MS - 1, {480, 1440}},
      {"across buffers", 15 * MS, 55 * MS, {720, 2640}},
      {"shorter than a sample", 10 * MS + 1, 10 * MS + 2, {-1, -1}},
  };
  for (const Case& c : cases) {
    SampleRenderer renderer{};
    std::deque<ToneSegment> segments{{c.start_ns, c.end_ns, A440}};
    const Span span = sounding(render(renderer, segments, 0, 4 * BUFFER));
    EXPECT_EQ(span.first, c.span.first) << c.name;
    EXPECT_EQ(span.end, c.span.end) << c.name;
    EXPECT_TRUE(segments.empty()) << c.name;
    EXPECT_FALSE(renderer.sounding) << c.name;
    // Where the sound ends, for telling when it has been heard.
    EXPECT_EQ(renderer.sound_end_sample, c.span.end < 0 ? 0 : c.span.end) << c.name;
  }
}

TEST(SampleRenderer, PhaseRunsOnAcrossTonesAndBuffers) {
  // One tone in one buffer is the reference; split into back-to-back tones
  // or rendered in odd buffer sizes, the wave must not change.
  SampleRenderer whole{};
  std::deque<ToneSegment> one{{0, 60 * MS, A440}};
  const std::vector<int16_t> reference = render(whole, one, 0, 3 * BUFFER, 3 * BUFFER);
  struct Case {
    const char* name;
    std::deque<ToneSegment> segments;
    int buffer;
  };
  const Case cases[] = {
      {"buffers of 7", {{0, 60 * MS, A440}}, 7},
      {"two tones", {{0, 25 * MS + 7, A440}, {25 * MS + 7, 60 * MS, A440}}, BUFFER},
      {"three tones, buffers of 333",
       {{0, 1 * MS, A440}, {1 * MS, 41 * MS, A440}, {41 * MS, 60 * MS, A440}},
       333},
  };
  for (const Case& c : cases) {
    SampleRenderer renderer{};
    std::deque<ToneSegment> segments = c.segments;
    EXPECT_EQ(render(renderer, segments, 0, 3 * BUFFER, c.buffer), reference) << c.name;
  }
}

TEST(SampleRenderer, PitchAndLevel) {
  SampleRenderer renderer{};
  std::deque<ToneSegment> segments{{0, 100 * MS, A440}};
  const std::vector<int16_t> samples = render(renderer, segments, 0, 5 * BUFFER);
  int flips = 0;
  for (size_t i = 0; i < samples.size(); i++) {
    EXPECT_EQ(std::abs(samples[i]), platform::SQUARE_AMPLITUDE) << "sample " << i;
    if (i > 0 && samples[i] != samples[i - 1]) flips++;
  }
  // 44 cycles in 100 ms: 88 half-cycles, one edge fewer.
  EXPECT_EQ(flips, 87);
  EXPECT_EQ(samples[0], platform::SQUARE_AMPLITUDE);

  // A rest drives the speaker above hearing: nothing to hear.
  SampleRenderer rest_renderer{};
  std::deque<ToneSegment> rest{{0, 20 * MS, REST}};
  EXPECT_EQ(sounding(render(rest_renderer, rest, 0, BUFFER)).first, -1);
}

TEST(SampleRenderer, LateStartCatchesUpWithinItsLimit) {
  // The first buffer is asked for at 100 ms, the renderer 40 ms behind the
  // clock: its first sample stands for 60 ms, unless the first tone is
  // earlier and no more than 50 ms late, when it plays whole from sample 0.
  struct Case {
    const char* name;
    int64_t start_ns;
    Span span;
  };
  const Case cases[] = {
      {"ahead of the renderer", 70 * MS, {480, 480 + 960}},
      {"just behind", 59 * MS, {0, 960}},
      {"at the limit", 10 * MS, {0, 960}},
      {"past the limit", 10 * MS - 1, {-1, -1}},  // its 20 ms are over by 60 ms
      {"long past", -1000 * MS, {-1, -1}},
  };
  for (const Case& c : cases) {
    SampleRenderer renderer{40 * MS, 50 * MS};
    std::deque<ToneSegment> segments{{c.start_ns, c.start_ns + 20 * MS, A440}};
    const Span span = sounding(render(renderer, segments, 100 * MS, 4 * BUFFER));
    EXPECT_EQ(span.first, c.span.first) << c.name;
    EXPECT_EQ(span.end, c.span.end) << c.name;
  }

  // Past the limit, the part of a tone still to come plays.
  SampleRenderer renderer{40 * MS, 50 * MS};
  std::deque<ToneSegment> segments{{0, 80 * MS, A440}};
  const Span span = sounding(render(renderer, segments, 100 * MS, 4 * BUFFER));
  EXPECT_EQ(span.first, 0);
  EXPECT_EQ(span.end, 960);
}

TEST(SampleRenderer, AnchorHoldsWhileSoundingAndMovesWhenQuiet) {
  SampleRenderer renderer{};
  std::deque<ToneSegment> segments{{0, 30 * MS, A440}, {30 * MS, 40 * MS, A440}};
  // The clock the buffers are asked at drifts 5 ms: the sound stays on its
  // own line.
  std::vector<int16_t> samples(2 * BUFFER);
  render_samples(renderer, segments, 0, samples.data(), BUFFER);
  render_samples(renderer, segments, 25 * MS, samples.data() + BUFFER, BUFFER);
  EXPECT_EQ(sounding(samples).end, 1920);
  EXPECT_FALSE(renderer.sounding);
  // Quiet now: the next tone is placed by the instant of its buffer.
  segments.push_back({1000 * MS, 1010 * MS, A440});
  std::vector<int16_t> later(BUFFER);
  render_samples(renderer, segments, 995 * MS, later.data(), BUFFER);
  EXPECT_EQ(sounding(later).first, 240);
  EXPECT_EQ(sounding(later).end, 720);
}

TEST(SampleRenderer, CutDropsWhatComesAfterTheInstant) {
  const std::deque<ToneSegment> timeline{{10, 20, A440}, {20, 30, A440}, {30, 40, A440}};
  struct Case {
    const char* name;
    int64_t cut_ns;
    std::deque<ToneSegment> left;
  };
  const Case cases[] = {
      {"before all", 5, {}},
      {"at the first start", 10, {}},
      {"inside the second", 25, {{10, 20, A440}, {20, 25, A440}}},
      {"on a boundary", 30, {{10, 20, A440}, {20, 30, A440}}},
      {"after all", 50, {{10, 20, A440}, {20, 30, A440}, {30, 40, A440}}},
  };
  for (const Case& c : cases) {
    std::deque<ToneSegment> segments = timeline;
    platform::cut_segments(segments, c.cut_ns);
    ASSERT_EQ(segments.size(), c.left.size()) << c.name;
    for (size_t i = 0; i < segments.size(); i++) {
      EXPECT_EQ(segments[i].start_ns, c.left[i].start_ns) << c.name;
      EXPECT_EQ(segments[i].end_ns, c.left[i].end_ns) << c.name;
    }
  }

  // The cut shows in the samples at its own sample.
  SampleRenderer renderer{};
  std::deque<ToneSegment> segments{{0, 100 * MS, A440}};
  std::vector<int16_t> first(BUFFER);
  render_samples(renderer, segments, 0, first.data(), BUFFER);
  platform::cut_segments(segments, 30 * MS + 1);
  const std::vector<int16_t> rest = render(renderer, segments, 20 * MS, 2 * BUFFER);
  EXPECT_EQ(sounding(rest).end, 481);
  EXPECT_FALSE(renderer.sounding);
}

TEST(OutputLead, FromTheRequestsThemselves) {
  // Requests of a buffer each (20 ms) at the instants given; the lead,
  // whether the output asks at its pace, and how many samples it has taken
  // at least, after the last of them.
  struct Case {
    const char* name;
    std::vector<int64_t> at_ns;
    int64_t lead_ns;
    bool settled;
    int64_t taken;
  };
  std::vector<int64_t> burst(25, 0);
  for (int i = 0; i < 25; i++) burst[i] = i * 200'000;  // 0.2 ms apart
  std::vector<int64_t> after_burst = burst;
  after_burst.push_back(60 * MS);
  std::vector<int64_t> burst_then_pace = after_burst;
  burst_then_pace.push_back(80 * MS);
  // A server that plays 60 ms at a time: a burst of 13, then three at once
  // each time it has played 60 ms.
  std::vector<int64_t> in_threes(13, 0);
  for (int64_t at : {60 * MS, 60 * MS + 10'000, 60 * MS + 20'000}) in_threes.push_back(at);
  const Case cases[] = {
      {"the first request", {5 * MS}, 0, false, 0},
      {"paced from the start", {0, 20 * MS, 40 * MS}, 0, true, 2 * BUFFER},
      {"a short start: two at once", {0, 100'000}, 20 * MS - 100'000, false, 0},
      {"a short start, then paced", {0, 100'000, 20 * MS}, 20 * MS, true, BUFFER},
      {"in a burst", burst, 24 * 20 * MS - 24 * 200'000, false, 0},
      {"the burst over", after_burst, 25 * 20 * MS - 60 * MS, true, BUFFER},
      {"then at pace", burst_then_pace, 26 * 20 * MS - 80 * MS, true, 2 * BUFFER},
      {"a stalled output has no lead", {0, 20 * MS, 100 * MS}, 0, true, 2 * BUFFER},
      {"taken three at a time", in_threes, 15 * 20 * MS - 60 * MS - 20'000, false, 3 * BUFFER},
  };
  for (const Case& c : cases) {
    platform::OutputLead lead{};
    for (int64_t at_ns : c.at_ns) platform::note_request(lead, at_ns, BUFFER);
    EXPECT_EQ(lead.lead_ns, c.lead_ns) << c.name;
    EXPECT_EQ(platform::lead_settled(lead, BUFFER), c.settled) << c.name;
    EXPECT_EQ(platform::samples_taken(lead), c.taken) << c.name;
  }
}

TEST(SampleRenderer, WaitsForTheOutputThenCatchesUpByItsLead) {
  // A tone from 0 to 80 ms; the output fills a 300 ms buffer at 0 ms, then
  // asks at its pace from 300 ms on. Held back, the renderer gives quiet
  // and keeps the tone; let go, it plays the tone whole though it is 300 ms
  // late, past the 50 ms limit by less than the lead.
  struct Case {
    const char* name;
    int64_t catch_up_lead_ns;
    Span span;
  };
  const Case cases[] = {
      {"caught up by the lead", 300 * MS, {BUFFER, BUFFER + 3840}},
      {"no lead: only the rest, none", 0, {-1, -1}},
  };
  for (const Case& c : cases) {
    SampleRenderer renderer{0, 50 * MS};
    std::deque<ToneSegment> segments{{0, 80 * MS, A440}};
    renderer.may_start = false;
    std::vector<int16_t> samples(6 * BUFFER);
    render_samples(renderer, segments, 0, samples.data(), BUFFER);
    EXPECT_EQ(sounding(samples).first, -1) << c.name;
    EXPECT_EQ(segments.size(), 1u) << c.name;
    EXPECT_FALSE(renderer.sounding) << c.name;
    renderer.may_start = true;
    renderer.catch_up_lead_ns = c.catch_up_lead_ns;
    for (int i = 1; i < 6; i++) {
      render_samples(renderer, segments, 300 * MS + (i - 1) * 20 * MS, samples.data() + i * BUFFER,
                     BUFFER);
    }
    const Span span = sounding(samples);
    EXPECT_EQ(span.first, c.span.first) << c.name;
    EXPECT_EQ(span.end, c.span.end) << c.name;
    EXPECT_TRUE(segments.empty()) << c.name;
  }
}

}  // namespace

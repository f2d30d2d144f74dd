// The square wave rendered from the timeline of tone segments.
#include "platform/sample_renderer.h"

#include <cstring>

#include "platform/machine.h"

namespace platform {

namespace {

// Divisor 59 gives about 20223 Hz and is rendered as silence, 60 gives about 19886 Hz and sounds.
// A silent stretch leaves the phase where it was.
void square_wave(SampleRenderer& renderer, int16_t* out, int64_t count, int divisor) {
  const double pitch_hz = static_cast<double>(TIMER_INPUT_HZ) / divisor;
  if (pitch_hz > HIGHEST_AUDIBLE_HZ) {
    std::memset(out, 0, static_cast<size_t>(count) * sizeof(int16_t));
    return;
  }
  const double step = pitch_hz / SAMPLE_RATE_HZ;
  for (int64_t i = 0; i < count; i++) {
    out[i] = renderer.phase < 0.5 ? SQUARE_AMPLITUDE : static_cast<int16_t>(-SQUARE_AMPLITUDE);
    renderer.phase += step;
    // One subtraction is enough: at 20000 Hz or less a step is under 0.42 of a cycle.
    if (renderer.phase >= 1.0) renderer.phase -= 1.0;
  }
}

void quiet(int16_t* out, int64_t count) {
  std::memset(out, 0, static_cast<size_t>(count) * sizeof(int16_t));
}

}  // namespace

int64_t sample_at(const SampleRenderer& renderer, int64_t time_ns) {
  // The first sample at or after time_ns: the ceiling of the samples elapsed.
  return renderer.anchor_sample -
         scale_floor(renderer.anchor_ns - time_ns, SAMPLE_RATE_HZ, NS_PER_SECOND);
}

void render_samples(SampleRenderer& renderer, std::deque<ToneSegment>& segments, int64_t now_ns,
                    int16_t* out, int count) {
  // The samples are still counted, so a later anchor lands on the right one, and the segments stay
  // queued.
  if (!renderer.sounding && !renderer.may_start) {
    quiet(out, count);
    renderer.next_sample += count;
    return;
  }
  if (!renderer.sounding) {
    renderer.anchor_sample = renderer.next_sample;
    renderer.anchor_ns = now_ns - renderer.lag_ns;
    renderer.phase = 0.0;
    if (!segments.empty()) {
      const int64_t first_ns = segments.front().start_ns;
      if (first_ns < renderer.anchor_ns &&
          renderer.anchor_ns - first_ns <= renderer.max_catch_up_ns + renderer.catch_up_lead_ns) {
        renderer.anchor_ns = first_ns;
      }
    }
  }
  const int64_t first = renderer.next_sample;
  const int64_t end = first + count;
  int64_t at = first;
  while (at < end) {
    // Also drops a segment too short to hold a sample. What remains ends after at, so each pass of
    // the outer loop moves forward.
    while (!segments.empty() && sample_at(renderer, segments.front().end_ns) <= at) {
      segments.pop_front();
    }
    if (segments.empty()) break;
    const ToneSegment& segment = segments.front();
    const int64_t segment_start = sample_at(renderer, segment.start_ns);
    if (segment_start > at) {
      const int64_t quiet_end = segment_start < end ? segment_start : end;
      quiet(out + (at - first), quiet_end - at);
      at = quiet_end;
      continue;
    }
    const int64_t segment_end = sample_at(renderer, segment.end_ns);
    const int64_t stop = segment_end < end ? segment_end : end;
    square_wave(renderer, out + (at - first), stop - at, segment.divisor);
    // Set for an inaudible segment too, so a rest between tones keeps the anchor.
    renderer.sounding = true;
    renderer.sound_end_sample = stop;
    at = stop;
  }
  if (at < end) quiet(out + (at - first), end - at);
  // The loop stops at end without dropping a segment that finishes exactly there; left in, it
  // would keep sounding true for another buffer.
  while (!segments.empty() && sample_at(renderer, segments.front().end_ns) <= end) {
    segments.pop_front();
  }
  if (segments.empty()) renderer.sounding = false;
  renderer.next_sample = end;
}

void note_request(OutputLead& lead, int64_t now_ns, int count) {
  if (lead.requests == 0) lead.first_request_ns = now_ns;
  // Counted before this request is added. With 960-sample buffers, a second request at 0 ms has a
  // lead of 20 ms, grown by 20; one at 20 ms has none.
  const int64_t asked_ns = lead.samples_asked * NS_PER_SECOND / SAMPLE_RATE_HZ;
  int64_t lead_ns = asked_ns - (now_ns - lead.first_request_ns);
  if (lead_ns < 0) lead_ns = 0;
  lead.growth_ns = lead.requests == 0 ? 0 : lead_ns - lead.lead_ns;
  lead.lead_ns = lead_ns;
  // Latched once, at the first request after the opening one whose lead grew by half a buffer or
  // less.
  if (lead.queued_samples < 0 && lead.requests >= 1 &&
      lead.growth_ns <= int64_t{count} * NS_PER_SECOND / SAMPLE_RATE_HZ / 2) {
    lead.queued_samples = lead.samples_asked;
  }
  lead.samples_asked += count;
  lead.requests++;
}

int64_t samples_taken(const OutputLead& lead) {
  if (lead.queued_samples < 0) return 0;
  const int64_t taken = lead.samples_asked - lead.queued_samples;
  return taken > 0 ? taken : 0;
}

// Expects note_request to have counted this same request already.
bool lead_settled(const OutputLead& lead, int count) {
  const int64_t buffer_ns = int64_t{count} * NS_PER_SECOND / SAMPLE_RATE_HZ;
  return lead.requests >= 2 && lead.growth_ns <= buffer_ns / 2;
}

// Works from the back, relying on the order: with segments 0-50 and 50-100, a cut at 70 leaves
// 50-70, and a cut at 50 drops the second whole.
void cut_segments(std::deque<ToneSegment>& segments, int64_t cut_ns) {
  while (!segments.empty() && segments.back().start_ns >= cut_ns) segments.pop_back();
  if (!segments.empty() && segments.back().end_ns > cut_ns) segments.back().end_ns = cut_ns;
}

}  // namespace platform

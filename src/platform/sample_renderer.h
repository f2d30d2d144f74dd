// The speaker's square wave as samples: the timeline of tone segments turned
// into 16-bit mono samples at 48 kHz, one buffer at a time, for whichever
// audio output a platform has. Pure: no audio library, no threads, no locks;
// the caller holds whatever guards the timeline.
#pragma once

#include <cstdint>
#include <deque>

namespace platform {

constexpr int SAMPLE_RATE_HZ = 48000;

// One tone on the monotonic clock: a square wave of 1193182 / divisor Hz
// from start_ns up to end_ns.
struct ToneSegment {
  int64_t start_ns, end_ns;
  int divisor;
};

// While sound is rendered, sample s stands for the monotonic instant
// anchor_ns + (s - anchor_sample) / 48000 s. Every tone boundary maps to a
// sample through that one line, so tones are sample-exact and back to back,
// and the square wave's phase runs on across them. The anchor is set again
// whenever the renderer has gone quiet, lag_ns behind the instant of the
// buffer, so that a tone handed over for the next tone period is still ahead
// of what has been rendered. When the sound of the first tone is found
// already past (the device opened late, tens of ms after the tone was due),
// the anchor moves back to that tone's start so that it plays whole, a
// little late, unless it is more than max_catch_up_ns late; then, as for any
// tone found late in the middle of the sound, only what is still to come is
// played.
struct SampleRenderer {
  int64_t lag_ns = 0;
  int64_t max_catch_up_ns = 0;
  // False while the output is still filling a long buffer of its own: the
  // sound waits, quiet, so that it is not rendered further ahead than the
  // timeline handed over. A first tone found begun then is caught up on by
  // up to max_catch_up_ns plus catch_up_lead_ns (the output's lead).
  bool may_start = true;
  int64_t catch_up_lead_ns = 0;
  bool sounding = false;  // the anchor holds while sound is being rendered
  int64_t anchor_ns = 0;
  int64_t anchor_sample = 0;
  int64_t next_sample = 0;
  double phase = 0.0;  // of the square wave, in cycles
  // One past the last sample rendered from a segment (a rest too): where
  // the sound ends among the samples.
  int64_t sound_end_sample = 0;
};

// Fills out with the next count samples, for a buffer asked for at the
// monotonic instant now_ns. Segments rendered whole are dropped from the
// front of segments, which must be in order and not overlap.
void render_samples(SampleRenderer& renderer, std::deque<ToneSegment>& segments, int64_t now_ns,
                    int16_t* out, int count);

// The sound stops at cut_ns on the timeline: segments from then on are
// dropped, one that holds the instant ends there. What came before still
// plays.
void cut_segments(std::deque<ToneSegment>& segments, int64_t cut_ns);

// The first sample at or after time_ns, by the renderer's anchor.
int64_t sample_at(const SampleRenderer& renderer, int64_t time_ns);

// How far ahead of its sound an output asks for samples, from the requests
// themselves: the samples asked for before a request, as time, minus the
// time since the first request. A server with a long buffer asks for a burst
// of buffers at its start, and the lead grows by about a buffer a request;
// then it asks at the pace it plays and the lead stays at its latency.
//
// Once it asks at its pace, an output asks for what it has taken to play:
// what it keeps queued is what it asked for before then, and every request
// after says that all but that many of the samples asked have been taken.
// The time origin above is only the first request, which a server may take
// a while to start playing from; what has been taken does not depend on it.
struct OutputLead {
  int requests = 0;
  int64_t first_request_ns = 0;
  int64_t samples_asked = 0;
  int64_t lead_ns = 0;          // at the latest request
  int64_t growth_ns = 0;        // since the request before it
  int64_t queued_samples = -1;  // kept queued once at its pace; -1 not yet known
};

// Notes a request for count samples at now_ns.
void note_request(OutputLead& lead, int64_t now_ns, int count);

// How many of the samples asked for the output has taken at least: 0 until
// it asks at its pace.
int64_t samples_taken(const OutputLead& lead);

// Whether the output asks at its pace now: not at its first request (what
// comes next is not known yet), nor in a burst, where the lead grew by more
// than half of the buffer just asked for.
bool lead_settled(const OutputLead& lead, int count);

// The amplitude of a sounding sample: a quarter of full scale.
constexpr int16_t SQUARE_AMPLITUDE = 8192;
// Pitches above hearing (the rest, at divisor 18, and the highest tones) are
// rendered silent rather than folded back into hearing by the sample rate.
constexpr double HIGHEST_AUDIBLE_HZ = 20000.0;

}  // namespace platform

// The speaker's timeline under its lock, for both kinds of output.
#include "platform/sound_timeline.h"

#include "platform/machine.h"

namespace platform {

namespace {

int64_t samples_ns(int64_t samples) { return samples * NS_PER_SECOND / SAMPLE_RATE_HZ; }

}  // namespace

SoundTimeline::SoundTimeline(int64_t lag_ns)
    : lag_ns_(lag_ns), renderer_{lag_ns, MAX_CATCH_UP_NS} {}

void SoundTimeline::add(const ToneSegment& segment) {
  std::lock_guard<std::mutex> lock(mutex_);
  segments_.push_back(segment);
}

void SoundTimeline::cut(int64_t cut_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_segments(segments_, cut_ns);
}

void SoundTimeline::drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  segments_.clear();
  end_output_sample_ = -1;
  heard_ns_ = 0;
  heard_pending_ = false;
  heard_estimated_ = false;
}

int64_t SoundTimeline::asked_heard_ns(int64_t now_ns) {
  bool taking = false;
  const int64_t heard_ns = asked_heard_state(taking);
  if (!taking) return heard_ns;
  return heard_while_taking(heard_ns, now_ns);
}

int64_t SoundTimeline::asked_heard_state(bool& taking) {
  std::lock_guard<std::mutex> lock(mutex_);
  taking = false;
  if (output_open_ && !delay_.heard) return 0;
  if (!segments_.empty() || (heard_pending_ && !heard_estimated_)) return -1;
  taking = heard_pending_;
  return heard_ns_;
}

bool SoundTimeline::fed_end_sample(int64_t& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!segments_.empty()) return false;
  end = end_output_sample_;
  return true;
}

void SoundTimeline::open_output(const OutputDelay& delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
  output_open_ = true;
  lead_ = OutputLead{};
  renderer_ = SampleRenderer{lag_ns_, MAX_CATCH_UP_NS};
  end_output_sample_ = -1;
}

void SoundTimeline::close_output() {
  std::lock_guard<std::mutex> lock(mutex_);
  output_open_ = false;
}

// On the output's thread. A sound server asks for as much as its buffer
// holds at its start, all at once: the sound starts only once it asks at
// the pace it plays, and a first tone found begun by then is caught up on
// by the server's lead as well. Outputs that write blocks, or throw the
// samples away, pace themselves from their first buffer.
void SoundTimeline::render_asked(int16_t* out, int count, int64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  note_request(lead_, now_ns, count);
  if (delay_.sample_by_sample) {
    renderer_.may_start = lead_settled(lead_, count);
    renderer_.catch_up_lead_ns = lead_.lead_ns;
  }
  const int64_t first = renderer_.next_sample;
  render_samples(renderer_, segments_, now_ns, out, count);
  if (renderer_.sound_end_sample > first) {
    end_output_sample_ = renderer_.sound_end_sample;
    heard_pending_ = true;
    heard_estimated_ = false;
  }
  if (heard_pending_) note_heard(first, now_ns);
}

// The sound's end is heard at the estimate made as it is rendered, and
// for a server not before the server has taken it: the estimate counts
// from the first request, which a server may start to play from some tens
// of ms later (when its buffer is full and its sink next takes a block).
void SoundTimeline::note_heard(int64_t first, int64_t now_ns) {
  if (!heard_estimated_) {
    const int64_t block = delay_.block_samples;
    const int64_t out_sample = (end_output_sample_ + block - 1) / block * block;
    if (out_sample > renderer_.next_sample) return;
    heard_estimated_ = true;
    // A server plays the buffer asked for now after what it holds already:
    // its lead, at least a buffer.
    const int64_t after_ns = delay_.sample_by_sample && lead_.lead_ns > delay_.after_ns
                                 ? lead_.lead_ns
                                 : delay_.after_ns;
    heard_ns_ = now_ns + after_ns;
    if (delay_.sample_by_sample && end_output_sample_ > first) {
      heard_ns_ += samples_ns(end_output_sample_ - first);
    }
  }
  if (delay_.sample_by_sample) {
    if (samples_taken(lead_) < end_output_sample_) return;
    if (heard_ns_ < now_ns) heard_ns_ = now_ns;
  }
  heard_pending_ = false;
}

int64_t SoundTimeline::fed_due_ns(int count, int64_t slack_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!renderer_.sounding) return -1;
  return renderer_.anchor_ns + samples_ns(renderer_.next_sample + count - renderer_.anchor_sample) +
         slack_ns;
}

bool SoundTimeline::render_fed(int16_t* out, int count, int64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t first = renderer_.next_sample;
  render_samples(renderer_, segments_, now_ns, out, count);
  if (renderer_.sound_end_sample > first) end_output_sample_ = renderer_.sound_end_sample;
  return renderer_.sounding;
}

}  // namespace platform

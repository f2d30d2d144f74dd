// The speaker's timeline, met by the program's thread and an audio output's:
// the tone segments handed over, the sample renderer that turns them into
// samples, and when the sound will have been heard, under one lock. Each
// platform's speaker feeds its output from one of these; standard C++ only.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/sample_renderer.h"

namespace platform {

// While a sound server has yet to take the end of the sound: the heard
// instant to report, no sooner than TAKEN_POLL_NS from now, so that the
// bell asks again a little later rather than at once.
constexpr int64_t TAKEN_POLL_NS = 2'000'000;
constexpr int64_t heard_while_taking(int64_t heard_ns, int64_t now_ns) {
  return heard_ns > now_ns + TAKEN_POLL_NS ? heard_ns : now_ns + TAKEN_POLL_NS;
}

// An output's buffer: 20 ms (SDL's disk driver then paces itself at real
// time). waveOut takes as many as it is given, and is handed halves of
// one, a 10 ms period each (win32/speaker.cc says why).
constexpr int OUTPUT_BUFFER_SAMPLES = 960;
constexpr int64_t OUTPUT_BUFFER_NS =
    int64_t{OUTPUT_BUFFER_SAMPLES} * 1'000'000'000 / SAMPLE_RATE_HZ;
// A first tone found begun as the output opens plays whole when it is no
// later than this (see SampleRenderer).
constexpr int64_t MAX_CATCH_UP_NS = 250'000'000;

// How an output that asks for its samples (a callback) plays them out. A
// device or a sound server plays a buffer sample by sample after the buffer
// it holds already (after_ns at least). An output that writes whole blocks
// (a file through stdio) has a sample out when its block is, after_ns
// later; blocks counted from the output's first sample. One that throws
// the samples away is not heard at all.
struct OutputDelay {
  int64_t after_ns = 0;
  bool sample_by_sample = true;
  int64_t block_samples = 1;
  bool heard = true;
};

class SoundTimeline {
 public:
  // lag_ns: how far behind the clock the samples are rendered (see
  // SampleRenderer::lag_ns).
  explicit SoundTimeline(int64_t lag_ns);

  // The program's thread.
  void add(const ToneSegment& segment);
  // The sound stops at cut_ns; what was rendered already still plays.
  void cut(int64_t cut_ns);
  // What is not rendered yet is dropped, and the end of the sound with it.
  void drop();
  // For an output that asks for its samples: the instant the sound handed
  // over will have been heard (0 when nothing is left to hear); -1 while its
  // end is not rendered yet. now_ns: the clock now.
  int64_t asked_heard_ns(int64_t now_ns);
  // The same as it stands, for another process to ask with its own clock:
  // taking is set while the estimate is named but the server has yet to
  // take the end of the sound (it will, at the pace it plays).
  int64_t asked_heard_state(bool& taking);
  // For an output fed at our pace that tells its play position: false while
  // the end is not rendered yet; else end holds where the sound ends among
  // the samples given to the output since it opened, -1 when none is due.
  bool fed_end_sample(int64_t& end);

  // The output's thread.
  // A new output: its samples counted from zero, the renderer quiet.
  void open_output(const OutputDelay& delay);
  void close_output();
  // An output that asks for count samples at now_ns, as it plays (SDL's
  // callback): rendered, and the heard instant named from its requests.
  void render_asked(int16_t* out, int count, int64_t now_ns);
  // An output fed at our pace (waveOut): the instant the clock must pass
  // before the next count samples may be rendered (every tone they hold
  // handed over by then, given slack_ns), or -1 when quiet.
  int64_t fed_due_ns(int count, int64_t slack_ns);
  // Renders the next count samples for it; true while sound is rendered.
  bool render_fed(int16_t* out, int count, int64_t now_ns);

 private:
  void note_heard(int64_t first, int64_t now_ns);

  std::mutex mutex_;
  std::deque<ToneSegment> segments_;
  const int64_t lag_ns_;
  SampleRenderer renderer_;
  OutputDelay delay_{};
  bool output_open_ = false;
  OutputLead lead_{};  // of the output open now
  // Where the sound ends among the output's samples since it opened; -1
  // when none is due.
  int64_t end_output_sample_ = -1;
  // Asked outputs: when the last sample rendered will have been heard.
  int64_t heard_ns_ = 0;
  bool heard_pending_ = false;    // the end is rendered but not out yet
  bool heard_estimated_ = false;  // heard_ns_ holds the estimate for it
};

}  // namespace platform

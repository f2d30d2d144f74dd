// The program's speaker: the sound is played by a process of its own, so
// that the audio stack (SDL and what it pulls in: PulseAudio, X11, D-Bus,
// codecs, and their threads) never enters the program's process, which
// stays as light as one that never loaded it while a launched command runs
// for hours. The sound process is forked when sound is first wanted, plays
// through the speaker of speaker.cc, and ends when the sound is released
// (before a launch, at the end of the run); the next sound forks another.
// Where nothing could sound (sdl_audio_reachable()), none is forked and the
// tones keep their timing in silence.
//
// The two talk over a socket pair, one record each way: the program sends
// what its Speaker calls say, numbered; the sound process answers with
// what sound_heard_ns() says after the latest of them, and again whenever
// that changes. The program never waits for it: until the answer to its
// latest record has come, it cannot tell yet (-1), and asks again.
//
// The sound process holds no descriptor of the program's but its end of the
// socket, ignores the keys' signals (the program answers those) and is
// stopped and continued with the program's process group; when the program
// is gone, the socket's end ends it. It ends a little after the release
// (its output closed, which puts out a file's last block), and is reaped
// as it ends by the ChildReaper the machine hands the speaker (signals.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/posix.h"
#include "platform/posix/sdl_audio.h"
#include "platform/posix/signals.h"
#include "platform/posix/speaker.h"

namespace platform {

namespace {

// How often the sound process asks its speaker again while the heard
// instant is still to come.
constexpr int HEARD_POLL_MS = 2;
// How long the sound process lets its speaker close the output once the
// sound is released: an output that writes a file puts out its last block
// as it closes.
constexpr int64_t CLOSE_PATIENCE_NS = 500'000'000;
constexpr int CHANNEL_FD = 3;

enum class Kind : int32_t { prepare, sound, silence, release };

struct Command {
  Kind kind;
  int32_t divisor;
  int32_t periods;
  uint32_t number;
  int64_t epoch_ns;  // silence: the instant of the cut
  int64_t start_period;
};

struct Answer {
  uint32_t number;  // of the latest command done
  int32_t taking;   // the server has yet to take the end: soon, not yet
  int64_t heard_ns;
};

bool send_record(int fd, const void* record, size_t size) {
  for (;;) {
    const ssize_t sent = ::send(fd, record, size, SEND_NO_SIGPIPE);
    if (sent == static_cast<ssize_t>(size)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

// The sound process's descriptors and signals: its end of the socket, and
// nothing of the program's (a pipe held open here would keep a reader of
// the program's output waiting).
void settle_sound_process(int channel) {
  if (channel != CHANNEL_FD) {
    ::dup2(channel, CHANNEL_FD);
    ::close(channel);
  }
  // Not inherited by a program the audio stack starts (a sound server
  // spawned on demand): the program sees the socket close when this
  // process ends.
  ::fcntl(CHANNEL_FD, F_SETFD, FD_CLOEXEC);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; fd++) ::dup2(null_fd, fd);
  close_descriptors_from(CHANNEL_FD + 1);
  for (int signal_number = 1; signal_number < NSIG; signal_number++) {
    ::signal(signal_number, SIG_DFL);
  }
  for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) ::signal(signal_number, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_sound_process(int channel) {
  settle_sound_process(channel);
  PlayingSpeaker* speaker = make_playing_speaker(sdl_audio_output());
  uint32_t done = 0;
  int64_t told_ns = -2;
  bool told_taking = false;
  bool watching = false;
  for (;;) {
    pollfd p{CHANNEL_FD, POLLIN, 0};
    const int ready = ::poll(&p, 1, watching ? HEARD_POLL_MS : -1);
    bool answer = false;
    if (ready > 0) {
      Command c{};
      const ssize_t got = ::recv(CHANNEL_FD, &c, sizeof c, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(sizeof c) || c.kind == Kind::release) {
        // Released, or the program is gone: the rest is not wanted.
        speaker->release();
        speaker->wait_closed(CLOSE_PATIENCE_NS);
        ::_exit(0);
      }
      switch (c.kind) {
        case Kind::prepare:
          speaker->prepare();
          break;
        case Kind::sound:
          speaker->sound(c.epoch_ns, c.start_period, c.divisor, c.periods);
          break;
        case Kind::silence:
          speaker->silence_at(c.epoch_ns);
          break;
        case Kind::release:
          break;
      }
      done = c.number;
      answer = true;
    }
    bool taking = false;
    const int64_t heard_ns = speaker->heard_state(taking);
    if (answer || heard_ns != told_ns || taking != told_taking) {
      const Answer a{done, taking ? 1 : 0, heard_ns};
      if (!send_record(CHANNEL_FD, &a, sizeof a)) ::_exit(0);
      told_ns = heard_ns;
      told_taking = taking;
    }
    watching = taking || heard_ns < 0 || heard_ns > monotonic_now_ns();
  }
}

class ProcessSpeaker : public Speaker {
 public:
  // reaper: where the released sound processes are left to be reaped.
  explicit ProcessSpeaker(ChildReaper* reaper) : reaper_(*reaper) {}

  // The sound process is started when sound is about to begin (ready()),
  // not here: its fork (and the look for an output) stays off the way to
  // the verdict, and it loads the audio stack while the first tone, handed
  // over a tone period ahead, is still to come.
  void prepare() override {
    if (channel_ >= 0) send({Kind::prepare, 0, 0, 0, 0, 0});
  }

  // The sound process is forked here, before the tones' epoch is read:
  // a fork that takes long (a large process, a loaded machine) would
  // otherwise make the first tone's hand-over late for the second.
  void ready() override { start(); }

  void sound(int64_t epoch_ns, int64_t start_period, int divisor, int periods) override {
    if (start()) send({Kind::sound, divisor, periods, 0, epoch_ns, start_period});
  }

  void silence() override {
    if (channel_ >= 0) send({Kind::silence, 0, 0, 0, monotonic_now_ns(), 0});
  }

  void release() override {
    silent_ = false;
    if (channel_ < 0) return;
    send({Kind::release, 0, 0, 0, 0, 0});
    failed();
  }

  int64_t sound_heard_ns() override {
    if (channel_ < 0) return 0;
    Answer a{};
    for (;;) {
      const ssize_t got = ::recv(channel_, &a, sizeof a, MSG_DONTWAIT);
      if (got == static_cast<ssize_t>(sizeof a)) {
        answered_ = a.number;
        heard_ns_ = a.heard_ns;
        taking_ = a.taking != 0;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The sound process is gone: nothing is left to hear.
        failed();
        return 0;
      }
      break;
    }
    if (answered_ != sent_) return -1;
    if (!taking_) return heard_ns_;
    return heard_while_taking(heard_ns_, monotonic_now_ns());
  }

 private:
  // A sound process running, forked now when there is none and something
  // could sound.
  bool start() {
    if (channel_ >= 0) return true;
    if (silent_) return false;
    if (!sdl_audio_reachable()) {
      // Until the next release: a launched command may bring a device.
      silent_ = true;
      return false;
    }
    int ends[2];
    if (cloexec_socketpair(SOCK_SEQPACKET, ends) != 0) return false;
    // No signal is taken in the child before its handlers are the default
    // ones: the program's would write to the program's wake-up pipe.
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      run_sound_process(ends[1]);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(ends[1]);
    if (child < 0) {
      ::close(ends[0]);
      return false;
    }
    child_ = child;
    channel_ = ends[0];
    sent_ = answered_ = 0;
    heard_ns_ = 0;
    taking_ = false;
    return true;
  }

  void send(Command c) {
    c.number = ++sent_;
    if (!send_record(channel_, &c, sizeof c)) failed();
  }

  // The sound process is done with: it ends of itself.
  void failed() {
    if (channel_ < 0) return;
    ::close(channel_);
    channel_ = -1;
    reaper_.reap_when_ended(child_);
  }

  ChildReaper& reaper_;
  int channel_ = -1;
  bool silent_ = false;  // nothing could sound: not looked for again yet
  pid_t child_ = -1;
  uint32_t sent_ = 0;
  uint32_t answered_ = 0;
  int64_t heard_ns_ = 0;
  bool taking_ = false;
};

}  // namespace

Speaker* posix_speaker(ChildReaper* reaper) {
  static ProcessSpeaker* const speaker = new ProcessSpeaker(reaper);
  return speaker;
}

}  // namespace platform

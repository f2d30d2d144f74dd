// The signals found at start, the ending and crash signals, the run's own
// handlers, and the crash handler. The crash handler may run at any moment
// on any thread, so it only reads what was armed beforehand and makes
// async-signal-safe calls: tcsetattr, tcflow, setpgid, tcsetpgrp, write,
// sigaction, raise.
#include "platform/posix/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/posix.h"

namespace platform {

namespace {

#ifdef NSIG
constexpr int SIGNAL_LIMIT = NSIG;
#else
constexpr int SIGNAL_LIMIT = 65;
#endif

// A disposition is read when first asked for, or taken from the call that
// first changes it: every change the run makes goes through
// change_disposition(). The run changes some sixty, and reads the rest only
// when it starts a command, not on the way to the verdict.
struct StartSignals {
  bool recorded = false;
  bool known[SIGNAL_LIMIT]{};
  struct sigaction actions[SIGNAL_LIMIT] {};
  sigset_t mask{};
};
StartSignals start;

void record_if_not_yet() {
  if (!start.recorded) record_start_signals();
}

int signal_index(int signal_number) {
  return signal_number > 0 && signal_number < SIGNAL_LIMIT ? signal_number : 0;
}

const struct sigaction& start_action(int signal_number) {
  record_if_not_yet();
  const int s = signal_index(signal_number);
  if (!start.known[s]) {
    if (s == 0 || ::sigaction(s, nullptr, &start.actions[s]) != 0) start.actions[s] = {};
    start.known[s] = true;
  }
  return start.actions[s];
}

// Puts the action on each signal but those ignored at start (and SIGCONT
// if keep_continue). Signals are held meanwhile: one put back to ignored
// just after the change must not meet the action first.
void install_unless_ignored(const std::vector<int>& signals, const struct sigaction& action,
                            bool keep_continue = false) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  for (int s : signals) {
    const bool stays = keep_continue && s == SIGCONT;
    if (start.known[signal_index(s)] && ignored_at_start(s) && !stays) continue;
    change_disposition(s, action);
    if (ignored_at_start(s) && !stays) ::sigaction(s, &start_action(s), nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// What a crash puts back. The settings are copied in while disarmed, so the
// handler never reads a half-written copy.
std::atomic<bool> settings_armed{false};
termios crash_settings{};
std::atomic<bool> display_settings_armed{false};
std::atomic<int> display_settings_fd{-1};
termios crash_display_settings{};
constexpr size_t MOST_CRASH_BYTES = 256;
std::atomic<size_t> crash_byte_count{0};
std::atomic<int> crash_fd{-1};
char crash_bytes[MOST_CRASH_BYTES];
std::atomic<pid_t> crash_group{-1};
std::atomic<bool> crash_handled{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

// A stack of its own for the crash handler, so that a crash by stack
// overflow still reaches it.
constexpr size_t CRASH_STACK_BYTES = 64 * 1024;
alignas(16) char crash_stack[CRASH_STACK_BYTES];

void put_terminal_back() {
  const size_t count = crash_byte_count.load();
  const int fd = crash_fd.load();
  size_t done = 0;
  while (fd >= 0 && done < count) {
    const ssize_t n = ::write(fd, crash_bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  // SIGTTOU is blocked in the handler: from the background too, the call
  // goes through rather than stopping a dying process.
  if (settings_armed.load()) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &crash_settings);
    // Output stopped by a Ctrl+S the run had not yet looked at goes on.
    ::tcflow(STDIN_FILENO, TCOOFF);
    ::tcflow(STDIN_FILENO, TCOON);
  }
  if (display_settings_armed.load()) {
    ::tcsetattr(display_settings_fd.load(), TCSANOW, &crash_display_settings);
  }
  // The caller's group has the terminal again, or the shell's next read
  // would meet a terminal whose foreground has died.
  const pid_t group = crash_group.load();
  if (group > 0) {
    ::setpgid(0, group);
    ::tcsetpgrp(STDIN_FILENO, group);
  }
}

bool is_fault(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL;
}

extern "C" void on_crash(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (!crash_handled.exchange(true)) put_terminal_back();
  // A fault the processor raised happens again when the handler returns,
  // and then meets the disposition the process had at start: a sanitizer's
  // report, or the default death. Anything sent (kill, abort) is sent again
  // with the default disposition, once this handler has returned.
  const bool raised_by_fault = info != nullptr && info->si_code > 0 && is_fault(signal_number);
  struct sigaction action {};
  if (raised_by_fault) {
    action = start_action(signal_number);
    // Never this handler again (a start recorded after it was put in),
    // which would meet the fault for ever.
    if (action.sa_handler == SIG_IGN ||
        ((action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_crash)) {
      action = {};
      action.sa_handler = SIG_DFL;
    }
  } else {
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
  }
  ::sigaction(signal_number, &action, nullptr);
  if (!raised_by_fault) ::raise(signal_number);
  errno = saved_errno;
}

NotedSignals noted;
// Both ends non-blocking: the handler never blocks, draining never waits.
int wake_pipe[2] = {-1, -1};

// The signals taken over besides the ending ones. A signal ignored when the
// process started (nohup, a background job of a non-interactive shell)
// stays ignored.
constexpr int KEY_SIGNALS[] = {SIGINT, SIGTSTP, SIGCONT};

std::atomic<bool> quit_is_key{false};

// A signal the terminal's line discipline raised for a character typed,
// not one a process sent.
bool from_terminal(const siginfo_t* info) {
  if (info == nullptr) return false;
#ifdef SI_KERNEL
  return info->si_code == SI_KERNEL;
#else
  return info->si_code != SI_USER && info->si_code != SI_QUEUE;
#endif
}

extern "C" void note_signal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (signal_number == SIGQUIT && quit_is_key.load() && from_terminal(info)) {
    noted.quit_key = 1;
    signal_number = 0;
  }
  switch (signal_number) {
    case 0:
      break;
    case SIGINT:
      noted.interrupt = 1;
      break;
    case SIGTSTP:
      noted.stop = 1;
      break;
    case SIGCONT:
      noted.resumed = 1;
      break;
    default:
      // Only the ending signals have this handler besides those above.
      noted.end = 1;
      break;
  }
  noted.any = 1;
  const char byte = 0;
  if (wake_pipe[1] >= 0) {
    ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

// The released children not yet reaped: two releases close together leave
// two ending, and a few more slots cost nothing.
constexpr int MOST_ENDING = 8;
std::atomic<pid_t> ending_children[MOST_ENDING];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Reaps those that have ended, and only those. Run from the handler too.
void reap_ended_children() {
  for (std::atomic<pid_t>& slot : ending_children) {
    pid_t pid = slot.load();
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != 0) slot.compare_exchange_strong(pid, 0);
  }
}

extern "C" void on_child_ended(int) {
  const int saved_errno = errno;
  reap_ended_children();
  errno = saved_errno;
}

}  // namespace

NotedSignals& noted_signals() { return noted; }

void reset_noted_signals() {
  if (wake_pipe[0] >= 0) {
    drain_wake_pipe();
  } else {
    int fds[2];
    if (cloexec_pipe(fds, true) == 0) {
      wake_pipe[0] = fds[0];
      wake_pipe[1] = fds[1];
    }
  }
  noted.any = 0;
  noted.interrupt = 0;
  noted.end = 0;
  noted.stop = 0;
  noted.resumed = 0;
  noted.quit_key = 0;
}

void set_quit_is_key(bool is_key) { quit_is_key = is_key; }

void install_run_handlers() {
  struct sigaction action {};
  action.sa_sigaction = note_signal;
  sigemptyset(&action.sa_mask);
  for (int s : KEY_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : ending_signals()) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  std::vector<int> signals(std::begin(KEY_SIGNALS), std::end(KEY_SIGNALS));
  signals.insert(signals.end(), ending_signals().begin(), ending_signals().end());
  install_unless_ignored(signals, action, true);
}

int wake_fd() { return wake_pipe[0]; }

void drain_wake_pipe() {
  char buffer[64];
  while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

bool end_signal_seen() { return noted.end != 0; }

void record_start_signals() {
  for (bool& known : start.known) known = false;
  sigemptyset(&start.mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &start.mask);
  start.recorded = true;
}

bool ignored_at_start(int signal_number) {
  return start_action(signal_number).sa_handler == SIG_IGN;
}

void restore_start_disposition(int signal_number) {
  ::sigaction(signal_number, &start_action(signal_number), nullptr);
}

void change_disposition(int signal_number, const struct sigaction& action,
                        struct sigaction* before) {
  record_if_not_yet();
  const int s = signal_index(signal_number);
  if (s == 0 || start.known[s]) {
    ::sigaction(signal_number, &action, before);
    return;
  }
  if (::sigaction(s, &action, &start.actions[s]) != 0) start.actions[s] = {};
  start.known[s] = true;
  if (before != nullptr) *before = start.actions[s];
}

TtouIgnored::TtouIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  change_disposition(SIGTTOU, ignore, &saved_);
}

TtouIgnored::~TtouIgnored() { ::sigaction(SIGTTOU, &saved_, nullptr); }

void change_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  change_disposition(signal_number, action);
}

void set_start_signals(posix_spawnattr_t* attributes, short flags) {
  record_if_not_yet();
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  for (int s = 1; s < SIGNAL_LIMIT; s++) {
    if (ignored_at_start(s)) sigdelset(&defaults, s);
  }
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setsigmask(attributes, &start.mask);
  short had = 0;
  posix_spawnattr_getflags(attributes, &had);
  posix_spawnattr_setflags(
      attributes, static_cast<short>(had | flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

const std::vector<int>& ending_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> list = {SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                             SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ};
#ifdef SIGPOLL
    list.push_back(SIGPOLL);
#endif
#if defined(SIGIO) && (!defined(SIGPOLL) || SIGIO != SIGPOLL)
    list.push_back(SIGIO);
#endif
#ifdef SIGSTKFLT
    list.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    list.push_back(SIGPWR);
#endif
#ifdef SIGLOST
    list.push_back(SIGLOST);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++) list.push_back(s);
#endif
    return list;
  }();
  return signals;
}

const std::vector<int>& crash_signals() {
  static const std::vector<int> signals = [] {
    std::vector<int> list = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
#ifdef SIGEMT
    list.push_back(SIGEMT);
#endif
    return list;
  }();
  return signals;
}

void install_crash_handlers() {
  crash_handled = false;
  // Where the thread already has a stack for its handlers (a sanitizer's),
  // that one serves.
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t own{};
    own.ss_sp = crash_stack;
    own.ss_size = sizeof crash_stack;
    ::sigaltstack(&own, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  install_unless_ignored(crash_signals(), action);
}

void arm_crash_settings(const termios* settings) {
  settings_armed = false;
  if (settings == nullptr) return;
  crash_settings = *settings;
  settings_armed = true;
}

void arm_crash_display_settings(int fd, const termios* settings) {
  display_settings_armed = false;
  if (settings == nullptr || fd < 0) return;
  crash_display_settings = *settings;
  display_settings_fd = fd;
  display_settings_armed = true;
}

void arm_crash_group(pid_t caller_group) { crash_group = caller_group; }

void arm_crash_bytes(int fd, std::string_view bytes) {
  crash_byte_count = 0;
  if (bytes.empty() || bytes.size() > MOST_CRASH_BYTES) return;
  std::memcpy(crash_bytes, bytes.data(), bytes.size());
  crash_fd = fd;
  crash_byte_count = bytes.size();
}

void ChildReaper::reap_when_ended(pid_t pid) {
  static const bool handled = [] {
    if (ignored_at_start(SIGCHLD)) return false;
    struct sigaction action {};
    action.sa_handler = on_child_ended;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    change_disposition(SIGCHLD, action);
    return true;
  }();
  if (!handled) return;
  for (std::atomic<pid_t>& slot : ending_children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) break;
  }
  // One that ended before it was written down.
  reap_ended_children();
}

}  // namespace platform

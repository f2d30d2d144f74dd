// The POSIX keyboard on a real pseudo-terminal: the keys it reads, the
// terminal modes it sets and puts back, the signals it turns into keys and
// end requests, and Ctrl+Z.
//
// Each case runs the keyboard in a child process that is the foreground job
// of a terminal of its own (a session leader holds the terminal, so that
// the job's process group is not orphaned and can be stopped); the test
// types on the terminal's master side and reads what the child reports,
// one line at a time, always with a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

extern char** environ;

namespace {

using platform::Key;

constexpr int DEADLINE_MS = 20'000;

// The child's side: its report pipe.
int report_fd = -1;

void report(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = ::write(report_fd, text.data(), text.size());
  (void)ignored;
}

// A display that only tells the test what was asked of it.
struct ReportingDisplay : platform::Display {
  int width() override { return 80; }
  int height() override { return 25; }
  bool cursor_position(int&, int&) override { return false; }
  void begin_drawing() override {}
  void show_cells(int, int, const platform::Cell*, int) override {}
  void scroll_up(int, int, uint8_t) override {}
  void fill_rows(int, int, uint8_t) override {}
  void release(int, int, uint8_t) override {}
  void suspend() override { report("suspend"); }
  void resume() override { report("resume"); }
  void close(int, int) override {}
};
ReportingDisplay reporting_display;

const char* key_name(Key key) {
  switch (key) {
    case Key::break_key:
      return "break";
    case Key::pause_key:
      return "pause";
    case Key::echo_key:
      return "echo";
    case Key::other:
      return "other";
  }
  return "?";
}

bool report_key(Key key) {
  report(std::string("key ") + key_name(key));
  return key == Key::other;
}

// The keys handed to the hook, kept to be told once the wait that took them
// has returned: whatever the keyboard does after a key (a pause begun by
// Ctrl+S, or ended by a key, with the keys edited again) is done by then.
std::vector<std::string> noted_keys;

bool note_key(Key key) {
  noted_keys.push_back(std::string("key ") + key_name(key));
  return key == Key::other;
}

void report_noted_keys() {
  for (const std::string& key : noted_keys) report(key);
  noted_keys.clear();
}

std::string mode_of(const termios& t) {
  char text[160];
  std::snprintf(text, sizeof text,
                "icanon=%d echo=%d ixon=%d isig=%d intr=%d quit=%d susp=%d min=%d",
                (t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0, (t.c_iflag & IXON) != 0,
                (t.c_lflag & ISIG) != 0, t.c_cc[VINTR], t.c_cc[VQUIT], t.c_cc[VSUSP], t.c_cc[VMIN]);
  return text;
}

std::string mode_now() {
  termios t{};
  ::tcgetattr(STDIN_FILENO, &t);
  return mode_of(t);
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string disposition(int signal_number) {
  struct sigaction action {};
  sigaction(signal_number, nullptr, &action);
  if (action.sa_handler == SIG_IGN) return "ignored";
  if (action.sa_handler == SIG_DFL) return "default";
  return "caught";
}

// Waits for events until the run is asked to end, then ends it.
void run_until_end_request(platform::Keyboard& keyboard) {
  while (!keyboard.end_requested()) keyboard.wait(-1);
  keyboard.end_run();
}

// ThreadSanitizer sets up a thread's signal state on its first blocking
// call, and a signal that comes while it does so is lost: its handler sets
// up a second state, notes the signal there, and the first one then takes
// its place (seen with GCC 12 and clang 14). A run whose first wait is the one that
// a signal should end would hang. One blocking call that returns at once,
// made before the test sends anything, sets that state up in time.
#if defined(__SANITIZE_THREAD__)
#define THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define THREAD_SANITIZER 1
#endif
#endif

void ready_for_signals() {
#ifdef THREAD_SANITIZER
  ::poll(nullptr, 0, 0);
#endif
}

int64_t now_ns() { return platform::monotonic_now_ns(); }

// The test's side of one child.
// The job's terminal, in the job's process.
platform::Terminal* job_terminal = nullptr;

class TerminalJob {
 public:
  // Runs body as the foreground job of a new terminal (terminal true) or
  // with standard input from /dev/null; the screen on that terminal too
  // (job_terminal) with screen_there.
  TerminalJob(const std::function<void(platform::Keyboard&)>& body, bool terminal = true,
              bool screen_there = false) {
    int reports[2];
    if (::pipe(reports) != 0) std::abort();
    if (terminal) {
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
      slave_name_ = ::ptsname(master_);
    }
    leader_ = ::fork();
    if (leader_ < 0) std::abort();
    if (leader_ == 0) {
      ::close(reports[0]);
      report_fd = reports[1];
      if (terminal) {
        ::close(master_);
        ::setsid();
        const int slave = ::open(slave_name_.c_str(), O_RDWR);  // becomes the terminal
        if (slave < 0) ::_exit(120);
        ::dup2(slave, STDIN_FILENO);
        if (slave != STDIN_FILENO) ::close(slave);
      } else {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
      }
      const pid_t job = ::fork();
      if (job == 0) {
        ready_for_signals();
        ::setpgid(0, 0);
        if (terminal) {
          ::signal(SIGTTOU, SIG_IGN);
          ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
          ::signal(SIGTTOU, SIG_DFL);
        }
        report("pid " + std::to_string(::getpid()));
        // The keys of standard input, the display's terminal none unless
        // asked for.
        static platform::Terminal keys(screen_there ? STDIN_FILENO : -1);
        job_terminal = &keys;
        platform::Keyboard& keyboard = *platform::posix_keyboard(&keys, &reporting_display);
        body(keyboard);
        report("done");
        ::_exit(0);
      }
      // The leader tells the test when the job stops and how it ends.
      for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) < 0) ::_exit(121);
        if (WIFSTOPPED(status)) {
          report("stopped");
          continue;
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
    }
    ::close(reports[1]);
    reports_ = reports[0];
    const std::string first = next_line();
    if (first.rfind("pid ", 0) == 0) job_ = std::atoi(first.c_str() + 4);
  }

  ~TerminalJob() {
    if (leader_ > 0) {
      if (job_ > 0) ::kill(job_, SIGKILL);
      ::waitpid(leader_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    ::close(reports_);
  }

  // The next line the child reports; "" on its end or at the deadline.
  // What the terminal shows meanwhile is read and dropped, so that the
  // child never blocks on its output.
  std::string next_line() {
    const int64_t deadline = now_ns() + int64_t{DEADLINE_MS} * 1'000'000;
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const int64_t left_ms = (deadline - now_ns()) / 1'000'000;
      if (left_ms <= 0) return "";
      pollfd fds[2] = {{reports_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (::poll(fds, master_ >= 0 ? 2 : 1, static_cast<int>(left_ms)) <= 0) continue;
      char buffer[256];
      if (master_ >= 0 && (fds[1].revents & POLLIN)) {
        ssize_t ignored = ::read(master_, buffer, sizeof buffer);
        (void)ignored;
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::read(reports_, buffer, sizeof buffer);
        if (n <= 0) return "";
        pending_.append(buffer, static_cast<size_t>(n));
      }
    }
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void signal(int signal_number) { ::kill(job_, signal_number); }

  // The settings of the terminal as the test sees them from outside.
  std::string mode() {
    const int slave = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave, &t);
    ::close(slave);
    return mode_of(t);
  }

  // Waits, a while at most, for the terminal's settings to begin so: the
  // run reading its keys one by one ("icanon=0"), for instance.
  void wait_for_mode(const std::string& beginning) {
    const int64_t deadline = platform::monotonic_now_ns() + 10'000'000'000;
    while (mode().rfind(beginning, 0) != 0 && platform::monotonic_now_ns() < deadline) {
      ::usleep(1000);
    }
  }

  // The job's exit status as the leader saw it.
  int exit_status() {
    int status = 0;
    ::waitpid(leader_, &status, 0);
    leader_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_ = -1;
  int reports_ = -1;
  pid_t leader_ = -1;
  pid_t job_ = -1;
  std::string slave_name_;
  std::string pending_;
};

void start_and_report_ready(platform::Keyboard& keyboard) {
  keyboard.start_run();
  keyboard.install_hook(report_key);
  report("ready");
}

// Typed bytes and signals from elsewhere, one at a time, as the run sees
// them. Ctrl+\ is an ordinary key: the run has no quit character.
TEST(PosixKeyboard, KeysFromTheTerminal) {
  struct Case {
    const char* typed;  // nullptr: SIGINT sent from elsewhere
    const char* key;
  };
  const Case cases[] = {
      {"\x13", "key pause"}, {"\x10", "key echo"},  {"a", "key other"},    {"\x1b", "key other"},
      {"\x11", "key other"}, {"\x1c", "key other"}, {"\x03", "key break"}, {nullptr, "key break"},
      {"\r", "key other"},   {"\x16", "key other"},
  };
  TerminalJob job([](platform::Keyboard& keyboard) {
    keyboard.start_run();
    keyboard.install_hook(note_key);
    report("ready");
    while (!keyboard.end_requested()) {
      keyboard.wait(-1);
      report_noted_keys();
    }
    keyboard.end_run();
  });
  ASSERT_EQ(job.next_line(), "ready");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed ? testing::PrintToString(std::string(c.typed)) : "SIGINT");
    if (c.typed) {
      // Between two waits the keys are edited as the user's settings edit
      // them, and a Ctrl+V there would quote the byte after it: each key
      // is typed once the next wait reads them one by one.
      job.wait_for_mode("icanon=0");
      job.type(c.typed);
    } else {
      job.signal(SIGINT);
    }
    EXPECT_EQ(job.next_line(), c.key);
  }
  job.signal(SIGTERM);
  EXPECT_EQ(job.next_line(), "done");
  EXPECT_EQ(job.exit_status(), 0);
}

// A process beside the run in its job (a pipeline's partner): it tells,
// when asked with SIGUSR1, which of the terminal's signals reached it.
std::atomic<int> partner_got{0};

extern "C" void partner_note(int signal_number) {
  partner_got |= signal_number == SIGINT ? 1 : signal_number == SIGQUIT ? 2 : 0;
}

pid_t start_partner() {
  // SIGUSR1 blocked from the fork on: sent before the partner has run at
  // all (a busy machine), it waits for the partner's sigwait.
  sigset_t asked, before;
  sigemptyset(&asked);
  sigaddset(&asked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &asked, &before);
  const pid_t partner = ::fork();
  if (partner != 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return partner;
  }
  ::signal(SIGINT, partner_note);
  ::signal(SIGQUIT, partner_note);
  int got = 0;
  sigwait(&asked, &got);
  const int seen = partner_got;
  report(seen == 0 ? "partner got nothing" : "partner got " + std::to_string(seen));
  ::_exit(0);
}

// The line discipline signals the terminal's whole foreground group: the
// run's keys reach the run alone, not a process beside it in its job, and
// the job's group is the foreground again at the end.
TEST(PosixKeyboard, TheRunsKeysReachTheRunAlone) {
  TerminalJob job([](platform::Keyboard& keyboard) {
    const pid_t partner = start_partner();
    start_and_report_ready(keyboard);
    const pid_t job_group = ::getpgid(partner);
    report(::tcgetpgrp(STDIN_FILENO) == ::getpgrp() && ::getpgrp() != job_group
               ? "run apart, in the foreground"
               : "run in the job's group");
    run_until_end_request(keyboard);
    report(::tcgetpgrp(STDIN_FILENO) == job_group && ::getpgrp() == job_group
               ? "foreground the job's"
               : "foreground other");
    ::kill(partner, SIGUSR1);
    ::waitpid(partner, nullptr, 0);
  });
  ASSERT_EQ(job.next_line(), "ready");
  EXPECT_EQ(job.next_line(), "run apart, in the foreground");
  job.type("\x03");
  EXPECT_EQ(job.next_line(), "key break");
  job.type("\x10");
  EXPECT_EQ(job.next_line(), "key echo");
  job.signal(SIGTERM);
  EXPECT_EQ(job.next_line(), "foreground the job's");
  EXPECT_EQ(job.next_line(), "partner got nothing");
  EXPECT_EQ(job.next_line(), "done");
  EXPECT_EQ(job.exit_status(), 0);
}

// The run's mode while it runs; the user's settings before a command; the
// settings the command left kept to the end.
TEST(PosixKeyboard, TerminalSettingsAroundTheRunAndACommand) {
  TerminalJob job([](platform::Keyboard& keyboard) {
    termios user{};
    ::tcgetattr(STDIN_FILENO, &user);
    keyboard.start_run();
    report(mode_now());
    report(disposition(SIGINT) + " " + disposition(SIGTSTP) + " " + disposition(SIGPIPE) + " " +
           disposition(SIGQUIT) + " " + disposition(SIGUSR1) + " " + disposition(SIGRTMAX));

    keyboard.hand_over();
    termios during{};
    ::tcgetattr(STDIN_FILENO, &during);
    report(same_settings(during, user) ? "user settings" : "changed settings");
    report(disposition(SIGINT) + " " + disposition(SIGQUIT) + " " + disposition(SIGTSTP));
    // The command turns echo off, as `stty -echo` does.
    termios left = during;
    left.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &left);

    keyboard.take_back();
    report(mode_now());
    report(disposition(SIGINT) + " " + disposition(SIGQUIT) + " " + disposition(SIGTSTP));
    keyboard.end_run();
    termios after{};
    ::tcgetattr(STDIN_FILENO, &after);
    report(same_settings(after, left) ? "command's settings" : "other settings");
  });
  // Ctrl+P the quit character and Ctrl+S the stop of output: the line
  // discipline carries the run's keys, and edits the others as the user's
  // settings do (canonical input, as the terminal had it).
  const std::string run_mode = "icanon=1 echo=0 ixon=1 isig=1 intr=3 quit=16 susp=26 min=1";
  EXPECT_EQ(job.next_line(), run_mode);
  // SIGQUIT, SIGUSR1 and the real-time signals end the run as SIGTERM does.
  EXPECT_EQ(job.next_line(), "caught caught ignored caught caught caught");
  EXPECT_EQ(job.next_line(), "user settings");
  EXPECT_EQ(job.next_line(), "ignored ignored default");
  EXPECT_EQ(job.next_line(), run_mode);
  EXPECT_EQ(job.next_line(), "caught caught caught");
  EXPECT_EQ(job.next_line(), "command's settings");
  EXPECT_EQ(job.next_line(), "done");
  EXPECT_EQ(job.exit_status(), 0);
}

// The run's mode without its line editing, which depends on where the run
// stands: a wait with no deadline reads the keys one by one, as a pause
// does, and the test cannot tell whether the run has reached it yet.
std::string keys_of_mode(const std::string& mode) {
  std::string kept;
  size_t at = 0;
  while (at < mode.size()) {
    size_t end = mode.find(' ', at);
    if (end == std::string::npos) end = mode.size();
    const std::string word = mode.substr(at, end - at);
    if (word.rfind("icanon=", 0) != 0 && word.rfind("min=", 0) != 0) {
      kept += (kept.empty() ? "" : " ") + word;
    }
    at = end + 1;
  }
  return kept;
}

// Ctrl+Z: the terminal put back and the job stopped; continued, the run's
// mode again and the screen shown once more.
TEST(PosixKeyboard, CtrlZSuspendsAndResumes) {
  TerminalJob job([](platform::Keyboard& keyboard) {
    start_and_report_ready(keyboard);
    run_until_end_request(keyboard);
  });
  ASSERT_EQ(job.next_line(), "ready");
  const std::string before = job.mode();
  job.type("\x1a");
  EXPECT_EQ(job.next_line(), "suspend");
  EXPECT_EQ(job.next_line(), "stopped");
  EXPECT_EQ(job.mode().substr(0, 15), "icanon=1 echo=1");
  job.signal(SIGCONT);
  EXPECT_EQ(job.next_line(), "resume");
  EXPECT_EQ(keys_of_mode(job.mode()), keys_of_mode(before));
  EXPECT_EQ(keys_of_mode(before), "echo=0 ixon=1 isig=1 intr=3 quit=16 susp=26");
  job.type("x");
  EXPECT_EQ(job.next_line(), "key other");
  job.signal(SIGHUP);
  EXPECT_EQ(job.next_line(), "done");
  EXPECT_EQ(job.exit_status(), 0);
  EXPECT_EQ(job.mode().substr(0, 15), "icanon=1 echo=1");
}

// A pause ends at a key typed later: wait() sleeps until it comes.
TEST(PosixKeyboard, WaitWakesForAKeyAndKeepsItsDeadline) {
  TerminalJob job([](platform::Keyboard& keyboard) {
    start_and_report_ready(keyboard);
    keyboard.wait(-1);  // until the key
    constexpr int64_t WAIT_NS = 50'000'000;
    const int64_t deadline = now_ns() + WAIT_NS;
    keyboard.wait(deadline);
    report(now_ns() >= deadline ? "not before the deadline" : "too early");
    keyboard.end_run();
  });
  ASSERT_EQ(job.next_line(), "ready");
  job.type("k");
  EXPECT_EQ(job.next_line(), "key other");
  EXPECT_EQ(job.next_line(), "not before the deadline");
  EXPECT_EQ(job.next_line(), "done");
}

// Whether this process's TIOCSTI is refused: the kernel's setting at 0 (it
// may be for a while, while another test runs) and the process without
// CAP_SYS_ADMIN, which the setting does not hold to it.
bool kernel_refuses_tiocsti() {
  std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
  if (setting.get() != '0') return false;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) {
      constexpr unsigned long long CAP_SYS_ADMIN_BIT = 1ull << 21;
      return (std::stoull(line.substr(7), nullptr, 16) & CAP_SYS_ADMIN_BIT) == 0;
    }
  }
  return true;
}

// Keys the run did not take go back to the terminal for the command.
TEST(PosixKeyboard, TypeAheadIsGivenBackBeforeACommand) {
  if (kernel_refuses_tiocsti()) GTEST_SKIP() << "this kernel refuses TIOCSTI";
  // A key typed after Ctrl+S but before the run has seen the pause is
  // counted as typed before it: the Enter is typed once the pause holds.
  TerminalJob job([](platform::Keyboard& keyboard) {
    keyboard.start_run();
    keyboard.install_hook(note_key);
    report("ready");
    keyboard.wait(-1);
    report_noted_keys();
    while (true) {
      // Until the line end has been taken from the terminal too.
      keyboard.poll();
      report_noted_keys();
      if (keyboard.end_requested()) break;
      keyboard.wait(-1);
      report_noted_keys();
    }
    keyboard.hand_over();
    report("handed over");
    char line[64] = {};
    const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
    std::string read_text = n > 0 ? std::string(line, static_cast<size_t>(n)) : "";
    for (size_t at = read_text.find('\n'); at != std::string::npos; at = read_text.find('\n')) {
      read_text.replace(at, 1, "\\n");
    }
    report("command read " + read_text);
    keyboard.take_back();
    keyboard.end_run();
  });
  ASSERT_EQ(job.next_line(), "ready");
  // Ctrl+\ was an ordinary key for the run, but given back it would be
  // SIGQUIT for the command: it is left out.
  // Ctrl+S reaches the run as the stop of output, as soon as it is typed:
  // typed after the keys read.
  job.type("l\x1cs");
  EXPECT_EQ(job.next_line(), "key other");
  EXPECT_EQ(job.next_line(), "key other");
  EXPECT_EQ(job.next_line(), "key other");
  job.type("\x13");
  EXPECT_EQ(job.next_line(), "key pause");
  job.type("\r");
  EXPECT_EQ(job.next_line(), "key other");
  job.signal(SIGTERM);
  EXPECT_EQ(job.next_line(), "handed over");
  EXPECT_EQ(job.next_line(), "command read ls\\n");
  EXPECT_EQ(job.next_line(), "done");
}

// The closing prompt: one key, which ends it; Ctrl+C counts as a key.
TEST(PosixKeyboard, ReadKeyTakesOneKey) {
  TerminalJob job([](platform::Keyboard& keyboard) {
    start_and_report_ready(keyboard);
    keyboard.read_key();
    report("key read");
    keyboard.read_key();
    report("key read");
    keyboard.end_run();
  });
  ASSERT_EQ(job.next_line(), "ready");
  job.type(" ");
  EXPECT_EQ(job.next_line(), "key read");
  job.type("\x03");
  EXPECT_EQ(job.next_line(), "key read");
  EXPECT_EQ(job.next_line(), "done");
}

// No terminal on standard input: only the signals; nothing blocks, nothing
// fails.
TEST(PosixKeyboard, WithoutATerminal) {
  TerminalJob job(
      [](platform::Keyboard& keyboard) {
        start_and_report_ready(keyboard);
        keyboard.read_key();  // returns at once
        keyboard.flush_typeahead();
        keyboard.hand_over();
        keyboard.take_back();
        report("waiting");
        keyboard.wait(-1);
        run_until_end_request(keyboard);
      },
      false);
  ASSERT_EQ(job.next_line(), "ready");
  EXPECT_EQ(job.next_line(), "waiting");
  job.signal(SIGINT);
  EXPECT_EQ(job.next_line(), "key break");
  job.signal(SIGTERM);
  EXPECT_EQ(job.next_line(), "done");
  EXPECT_EQ(job.exit_status(), 0);
}

// Every signal whose default would end the process ends the run as SIGTERM
// does: the end request, the settings put back, exit status 0.
TEST(PosixKeyboard, EveryEndingSignalEndsTheRun) {
  std::vector<int> signals = {SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ, SIGRTMIN, SIGRTMAX};
#ifdef SIGPOLL
  signals.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int number : signals) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(number) + " " + strsignal(number));
    TerminalJob job([](platform::Keyboard& keyboard) {
      report(mode_now());
      start_and_report_ready(keyboard);
      run_until_end_request(keyboard);
    });
    const std::string user_mode = job.next_line();
    ASSERT_EQ(job.next_line(), "ready");
    job.signal(number);
    EXPECT_EQ(job.next_line(), "done");
    EXPECT_EQ(job.exit_status(), 0);
    EXPECT_EQ(job.mode(), user_mode);
  }
}

// An end signal, then a Ctrl+S the line discipline takes only after the
// run's last look at the terminal's output (it reads its input on a queue
// of its own): the ending's writes do not wait for a key.
TEST(PosixKeyboard, ACtrlSAfterAnEndSignalHoldsNoWrite) {
  constexpr bool SCREEN_THERE = true;
  TerminalJob job(
      [](platform::Keyboard& keyboard) {
        start_and_report_ready(keyboard);
        while (!keyboard.end_requested()) keyboard.wait(-1);
        job_terminal->keep_output_going();  // the display's look before each write
        // Lines no longer edited, so that a byte typed shows at once.
        termios mode{};
        ::tcgetattr(STDIN_FILENO, &mode);
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        mode.c_cc[VMIN] = 1;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
        report("looked");
        // The Ctrl+S typed now comes as a byte, or stops the output.
        pollfd typed{STDIN_FILENO, POLLIN, 0};
        report(::poll(&typed, 1, DEADLINE_MS / 2) == 1 ? "a byte" : "no byte");
        ssize_t ignored = ::write(STDIN_FILENO, "x", 1);
        (void)ignored;
        report("wrote");
        keyboard.end_run();
      },
      true, SCREEN_THERE);
  ASSERT_EQ(job.next_line(), "ready");
  job.signal(SIGTERM);
  ASSERT_EQ(job.next_line(), "looked");
  job.type("\x13");
  EXPECT_EQ(job.next_line(), "a byte");
  EXPECT_EQ(job.next_line(), "wrote");
  EXPECT_EQ(job.next_line(), "done");
}

// A signal ignored when the process started stays ignored: nohup's SIGHUP
// does not end the run, a shell's ignored SIGINT does not break it, yet
// Ctrl+C typed on the terminal is still the break key.
TEST(PosixKeyboard, SignalsIgnoredAtStartStayIgnored) {
  TerminalJob job([](platform::Keyboard& keyboard) {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGUSR1, SIG_IGN);
    platform::record_start_signals();
    start_and_report_ready(keyboard);
    report(disposition(SIGHUP) + " " + disposition(SIGINT) + " " + disposition(SIGUSR1));
    run_until_end_request(keyboard);
  });
  ASSERT_EQ(job.next_line(), "ready");
  EXPECT_EQ(job.next_line(), "ignored ignored ignored");
  job.signal(SIGHUP);
  job.signal(SIGINT);
  job.signal(SIGUSR1);
  job.type("a");
  EXPECT_EQ(job.next_line(), "key other") << "the run went on past the ignored signals";
  job.type("\x03");
  EXPECT_EQ(job.next_line(), "key break");
  job.signal(SIGTERM);
  EXPECT_EQ(job.next_line(), "done");
  EXPECT_EQ(job.exit_status(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif

#if defined(ADDRESS_SANITIZER) || defined(THREAD_SANITIZER)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A crash puts the terminal's settings back, then the process dies of the
// signal as it would have: sent from elsewhere, raised by abort(), or a
// fault of the processor.
TEST(PosixKeyboard, CrashPutsTheSettingsBackAndDies) {
  enum class How { sent, abort_call, page_write, trap };
  struct Case {
    const char* name;
    How how;
    int signal_number;
  };
  const Case cases[] = {
      {"SIGSEGV sent", How::sent, SIGSEGV},
      {"SIGBUS sent", How::sent, SIGBUS},
      {"SIGFPE sent", How::sent, SIGFPE},
      {"SIGILL sent", How::sent, SIGILL},
      {"SIGABRT sent", How::sent, SIGABRT},
      {"SIGTRAP sent", How::sent, SIGTRAP},
      {"SIGSYS sent", How::sent, SIGSYS},
      {"abort()", How::abort_call, SIGABRT},
      {"write to a read-only page", How::page_write, SIGSEGV},
      {"trap", How::trap, SIGILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const How how = c.how;
    TerminalJob job([how](platform::Keyboard& keyboard) {
      report(mode_now());
      start_and_report_ready(keyboard);
      if (how == How::sent) run_until_end_request(keyboard);
      while (!keyboard.end_requested()) {
        keyboard.wait(-1);
        if (how == How::abort_call) std::abort();
        if (how == How::page_write) {
          void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          *static_cast<volatile int*>(page) = 1;
        }
        if (how == How::trap) __builtin_trap();
      }
    });
    const std::string user_mode = job.next_line();
    ASSERT_EQ(job.next_line(), "ready");
    EXPECT_NE(job.mode(), user_mode) << "the run's mode is set";
    if (how == How::sent) {
      job.signal(c.signal_number);
    } else {
      job.type("a");
    }
    const int status = job.exit_status();
    // A sanitizer reports a fault of the processor its own way and exits.
    if (how == How::page_write && sanitized) {
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, 128 + c.signal_number);
    }
    EXPECT_EQ(job.mode(), user_mode);
  }
}

// A wait for a child ends when the child does, at its limit, or at once
// when an end signal comes.
TEST(PosixKeyboard, ChildWaitEndsAtAnEndSignal) {
  TerminalJob job(
      [](platform::Keyboard& keyboard) {
        start_and_report_ready(keyboard);
        auto spawn = [](const char* seconds) {
          pid_t pid = -1;
          char sleep_path[] = "/bin/sleep";
          char* argv[] = {sleep_path, const_cast<char*>(seconds), nullptr};
          if (::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) != 0) return -1;
          return static_cast<int>(pid);
        };
        int status = -1;
        const pid_t quick = spawn("0");
        report(platform::wait_child_or_end(quick, 20'000'000'000, status) ? "ended" : "not ended");
        const pid_t slow = spawn("60");
        const int64_t t0 = now_ns();
        const bool ended = platform::wait_child_or_end(slow, 100'000'000, status);
        report(std::string(ended ? "ended" : "not ended") +
               (now_ns() - t0 >= 100'000'000 ? " at its limit" : " early"));
        report("waiting");
        const bool cut = !platform::wait_child_or_end(slow, 60'000'000'000, status);
        report(cut && keyboard.end_requested() ? "cut short" : "not cut short");
        ::kill(slow, SIGKILL);
        ::waitpid(slow, nullptr, 0);
        keyboard.end_run();
      },
      false);
  ASSERT_EQ(job.next_line(), "ready");
  EXPECT_EQ(job.next_line(), "ended");
  EXPECT_EQ(job.next_line(), "not ended at its limit");
  ASSERT_EQ(job.next_line(), "waiting");
  job.signal(SIGUSR2);
  EXPECT_EQ(job.next_line(), "cut short");
  EXPECT_EQ(job.next_line(), "done");
  EXPECT_EQ(job.exit_status(), 0);
}

}  // namespace

// The process's signals as the POSIX side shares them: what the process
// found at its start (kept for the children it starts, and for the signals
// it must leave ignored), which signals end the run, waits that an end
// signal cuts short, the run's own handlers with the flags they set, and
// the terminal put back when the program crashes. Private to src/platform
// and its tests.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// Records the dispositions and the signal mask the process has now as those
// it found at its start (each disposition read when first needed). Made
// once, first thing, before any service changes a signal; a test may make
// it again to set up a start of its own.
void record_start_signals();
// Whether the signal was ignored when the process started (nohup's SIGHUP,
// a background job's SIGINT). Recorded at the first use if not yet done.
bool ignored_at_start(int signal_number);
// Puts the disposition the process found at its start back.
void restore_start_disposition(int signal_number);
// Every change of a disposition goes through here, so that the one found at
// start is known once it is changed; before, if given, gets the one it had.
void change_disposition(int signal_number, const struct sigaction& action,
                        struct sigaction* before = nullptr);
void change_disposition(int signal_number, void (*handler)(int));
// Calls to tcsetattr and tcsetpgrp from a process that is not in the
// terminal's foreground group would stop it with SIGTTOU; those made while
// handing the terminal over and back, or putting it back from the
// background, must not. SIGTTOU is ignored while one of these lives.
class TtouIgnored {
 public:
  TtouIgnored();
  ~TtouIgnored();
  TtouIgnored(const TtouIgnored&) = delete;
  TtouIgnored& operator=(const TtouIgnored&) = delete;

 private:
  struct sigaction saved_ {};
};

// Attributes for posix_spawn that start a child with the signals the
// process found at its start: ignored ones stay ignored, every other at
// its default, the mask as found. flags are added to the attributes' own.
void set_start_signals(posix_spawnattr_t* attributes, short flags);

// The signals whose default would end the process and that end the run
// instead, through its end sequence: SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM and the rest of their kind, the real-time signals
// included. Not SIGINT (a break), SIGPIPE (ignored), nor the crashes.
const std::vector<int>& ending_signals();
// The signals of a crash: the process still dies of them, with the
// terminal put back first.
const std::vector<int>& crash_signals();

// Puts handlers on the crash signals (those not ignored at start) that put
// the terminal back with what was armed below, then let the process die of
// the signal as it would have.
void install_crash_handlers();
// What a crash puts back, armed while the run has it changed and disarmed
// (null, empty) once it is put back: the settings of standard input's
// terminal, and the bytes that put the display's terminal back.
void arm_crash_settings(const termios* settings);
// The settings of the display's terminal where the display changes them
// itself (standard input is not that terminal).
void arm_crash_display_settings(int fd, const termios* settings);
void arm_crash_bytes(int fd, std::string_view bytes);
// The caller's process group, to be made the foreground of standard
// input's terminal again with the process back in it; negative: disarmed.
void arm_crash_group(pid_t caller_group);

// The run's handlers of the key signals (SIGINT, SIGTSTP, SIGCONT) and the
// ending ones only set these flags and write a byte to a wake-up pipe of
// their own, so that a sleeping wait wakes at once; all the real work is
// done on the main thread. The keyboard takes the flags; the waits of the
// spooler (spooler.cc) are cut short by an end signal.
using SignalFlag = std::atomic<uint8_t>;
static_assert(SignalFlag::is_always_lock_free);
struct NotedSignals {
  SignalFlag any{0};
  SignalFlag interrupt{0};
  SignalFlag end{0};
  SignalFlag stop{0};
  SignalFlag resumed{0};   // SIGCONT
  SignalFlag quit_key{0};  // SIGQUIT from the terminal while it is a key's
};
NotedSignals& noted_signals();
// The flags cleared and the wake-up pipe made (or emptied when made).
void reset_noted_signals();
// The run's handlers put on every key and ending signal not ignored at
// start (SIGCONT always).
void install_run_handlers();
// While the terminal's quit character is one of the run's keys, a SIGQUIT
// the terminal raises is that key (quit_key); one sent by a process still
// ends the run.
void set_quit_is_key(bool is_key);
// The read end of the wake-up pipe, to poll beside what a wait waits for;
// negative when it could not be made.
int wake_fd();
void drain_wake_pipe();
// Set by the run's handlers: an end signal has come.
bool end_signal_seen();

// Children that end of themselves and that nobody waits for (the sound
// processes released), reaped as they end: whatever the program is doing
// then (a launched command that runs for hours, the closing prompt), no
// ended process of its own is left beside it. The machine makes the one
// reaper and hands it to the service that needs it. The SIGCHLD handler
// that reaps is put on at the first child, unless SIGCHLD was ignored at
// start (the system reaps every child by itself then); a handler reaches no
// object, so the children wait in a table of this file's, of a few slots,
// which every reaper shares. Only the children written down are reaped:
// the command and the spooler are waited for where they are started.
class ChildReaper {
 public:
  void reap_when_ended(pid_t pid);
};

// The spooler's waits (spooler.cc).
// Waits until fd (none when negative) shows one of events, an end signal
// comes, or limit_ns have passed (no limit when negative). True when fd is
// ready. Key signals (SIGINT, Ctrl+Z) are left for the keyboard.
bool wait_ready_or_end(int fd, short events, int64_t limit_ns);
// Waits for the child pid to end, at most limit_ns, cut short by an end
// signal. True with its wait status when it has ended (and is reaped).
bool wait_child_or_end(pid_t pid, int64_t limit_ns, int& status);

}  // namespace platform

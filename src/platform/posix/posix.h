// The POSIX side of the machine: one service a file (clock.cc, display.cc,
// keyboard.cc, speaker.cc with sound_process.cc and sdl_audio.cc, host.cc),
// with the terminal the display and the keyboard share (terminal.cc) and
// the spooler's waits (spooler.cc). Each returns the process's single
// instance, made on what posix_machine() hands it. io.cc holds what they
// share: the monotonic clock, the write of a whole buffer, the wait on
// descriptors, and the descriptors made and closed as Linux does it, with a
// fallback of plain POSIX calls where a system has no such call (the BSDs,
// macOS).
#pragma once

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace platform {

// The monotonic clock of every POSIX part: the tone queue's time base, the
// keyboard's and the speaker's deadlines, the display's timeouts.
int64_t monotonic_now_ns();

// Writes all of count bytes, through EINTR and short writes; a non-blocking
// descriptor (left to us by someone else, or the spooler's pipe) is waited
// on rather than given up: by wait_writable when given, which returns false
// to give up (ECANCELED), else for as long as it takes. 0, or the errno of
// the failure. The host turns a failure into an error number; the display
// drops it, so that the run goes on without a picture rather than stop.
int write_all(int fd, const uint8_t* bytes, size_t count, bool (*wait_writable)(int fd) = nullptr);
int write_all(int fd, const std::string& bytes);

// A function of a library opened with dlopen, by name; false where the
// library has none.
template <typename Function>
bool fetch(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Waits for fds with a relative limit (none when null) to the nanosecond
// where the system has ppoll (Linux, the BSDs); elsewhere to the
// millisecond, rounded up so that a wait never ends before its deadline.
int poll_until(pollfd* fds, nfds_t count, const timespec* limit);
// A relative limit of poll_until from nanoseconds, which must not be
// negative.
timespec timespec_of_ns(int64_t ns);

// A pipe (nonblocking: both ends so) or a socket pair of AF_UNIX and type,
// every descriptor closed on exec: pipe2 and SOCK_CLOEXEC where the system
// has them, else the plain call and fcntl (a thread that forks in between
// would leak them, and the program forks only from its main thread). A
// socket pair never raises SIGPIPE where the system has SO_NOSIGPIPE
// (macOS); elsewhere send with SEND_NO_SIGPIPE. 0, or -1 with errno.
int cloexec_pipe(int fds[2], bool nonblocking);
int cloexec_socketpair(int type, int fds[2]);
#ifdef MSG_NOSIGNAL
constexpr int SEND_NO_SIGPIPE = MSG_NOSIGNAL;
#else
constexpr int SEND_NO_SIGPIPE = 0;
#endif
// Closes every descriptor from first on: close_range where the kernel has
// it (Linux 5.9), else each one below the process's limit.
void close_descriptors_from(int first);
// A descriptor that reads ready once the child pid has ended: pidfd_open
// on Linux (5.3 on); -1 elsewhere.
int pidfd_of(pid_t pid);
// How often a wait looks again at what cannot wake it: a child without a
// pidfd, a spooler's pipe draining.
constexpr int64_t LOOK_AGAIN_NS = 5'000'000;
// The fallbacks themselves, for systems without the calls above; the
// tests run them on every system.
int cloexec_pipe_fallback(int fds[2], bool nonblocking);
int cloexec_socketpair_fallback(int type, int fds[2]);
void close_descriptors_fallback(int first);

class Terminal;
class ChildReaper;
class PlayingSpeaker;

Clock* posix_clock();
// The terminal that standard output is, else /dev/tty, else none (a
// Terminal whose descriptor is negative); keys come from standard input.
Terminal* posix_terminal();
// The display on terminal, a null display where it has no descriptor.
Display* posix_display(Terminal* terminal);
// The keys of terminal; Ctrl+Z suspends and resumes display (may be null).
Keyboard* posix_keyboard(Terminal* terminal, Display* display);
// The sound played by a process of its own (sound_process.cc), and only
// where something could sound; the processes released are left to reaper.
Speaker* posix_speaker(ChildReaper* reaper);
Host* posix_host(int argc, char** argv);

Machine posix_machine(int argc, char** argv);

// The end of the process, with status. playing: the process's own playing
// speaker, if it has one (a tool's; the program's sound plays in a process
// of its own), shut down first. When it leaves the audio stack running,
// the process ends at once (_exit): the destructors of the C++ runtime and
// of the libraries would tear down the state its threads are using, and a
// thread caught in them aborts the process instead of letting it end with
// its status.
[[noreturn]] void end_posix_process(int status, PlayingSpeaker* playing = nullptr);

}  // namespace platform

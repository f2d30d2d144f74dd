// The waits of the spooler's pipe and process (used by the host): each cut
// short by an end signal, through the wake-up pipe of the run's handlers.
#include <errno.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/posix.h"
#include "platform/posix/signals.h"

namespace platform {

bool wait_ready_or_end(int fd, short events, int64_t limit_ns) {
  const int64_t deadline_ns = limit_ns < 0 ? -1 : monotonic_now_ns() + limit_ns;
  while (!end_signal_seen()) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd(), POLLIN, 0}};
    timespec timeout{};
    timespec* limit = nullptr;
    if (deadline_ns >= 0) {
      const int64_t left_ns = deadline_ns - monotonic_now_ns();
      if (left_ns <= 0) return false;
      timeout = timespec_of_ns(left_ns);
      limit = &timeout;
    }
    if (poll_until(fds, 2, limit) < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return true;
    // A key signal: its flag stays set for the keyboard's next look; only
    // the wake-up bytes go, or the pipe would wake this wait for ever.
    if (fds[1].revents != 0) drain_wake_pipe();
  }
  return false;
}

bool wait_child_or_end(pid_t pid, int64_t limit_ns, int& status) {
  const int64_t deadline_ns = monotonic_now_ns() + limit_ns;
  auto left_ns = [&] { return std::max<int64_t>(0, deadline_ns - monotonic_now_ns()); };
  auto reaped = [&] {
    pid_t got = -1;
    do {
      got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // Gone from under us (reaped elsewhere, SIGCHLD ignored): it has ended,
    // its status unknown, taken as success.
    if (got < 0) status = 0;
    return got != 0;
  };
  if (reaped()) return true;
  // Linux tells of the end of a child through a descriptor, so the wait
  // sleeps until it ends; elsewhere it looks every few milliseconds.
  const int child_fd = pidfd_of(pid);
  bool ended = false;
  while (!end_signal_seen()) {
    const int64_t left = left_ns();
    if (left == 0) break;
    wait_ready_or_end(child_fd, POLLIN, child_fd >= 0 ? left : std::min(left, LOOK_AGAIN_NS));
    if (reaped()) {
      ended = true;
      break;
    }
  }
  if (child_fd >= 0) ::close(child_fd);
  return ended;
}

}  // namespace platform

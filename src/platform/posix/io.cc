// What the POSIX services share: one monotonic clock, one way to write a
// whole buffer, one wait on descriptors, and the descriptors they make.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <chrono>

#include "platform/posix/posix.h"

namespace platform {

// steady_clock is CLOCK_MONOTONIC, the clock that the condition variables
// and relative timeouts of the keyboard and the speaker wait on.
int64_t monotonic_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns 0 once every byte is written, otherwise an errno value rather than -1. A short write
// moves bytes and count on and tries again; an empty buffer returns 0 without a call. On a full
// non-blocking descriptor wait_writable decides: true tries again, false gives up with ECANCELED,
// perhaps with part of the buffer written.
int write_all(int fd, const uint8_t* bytes, size_t count, bool (*wait_writable)(int fd)) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_writable != nullptr) {
        if (!wait_writable(fd)) return ECANCELED;
        continue;
      }
      // No time limit here. A hang-up or error also ends the poll, and the next write then reports
      // it.
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    // A write that takes nothing sets no errno, and trying it again could loop for ever.
    return n == 0 ? EIO : errno;
  }
  return 0;
}

int write_all(int fd, const std::string& bytes) {
  return write_all(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int poll_until(pollfd* fds, nfds_t count, const timespec* limit) {
#if defined(__APPLE__)
  int timeout_ms = -1;
  if (limit) {
    // Rounded up to whole milliseconds: 400,000 ns becomes 1, not 0, which would make a caller's
    // wait spin until its deadline. A null limit stays -1, a wait without end.
    const int64_t ms =
        static_cast<int64_t>(limit->tv_sec) * 1000 + (limit->tv_nsec + 999'999) / 1'000'000;
    timeout_ms = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }
  return ::poll(fds, count, timeout_ms);
#else
  return ::ppoll(fds, count, limit, nullptr);
#endif
}

// ns must not be negative, as ppoll() refuses a negative field; sleep_until() returns before it
// would pass one.
timespec timespec_of_ns(int64_t ns) {
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(ns / NS_PER_SECOND);
  limit.tv_nsec = static_cast<long>(ns % NS_PER_SECOND);
  return limit;
}

namespace {

bool set_descriptor_flags(int fd, bool nonblocking) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  if (!nonblocking) return true;
  const int flags = ::fcntl(fd, F_GETFL);
  // Added to the flags already there, since F_SETFL replaces them.
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int set_both_or_close(int fds[2], bool nonblocking) {
  if (set_descriptor_flags(fds[0], nonblocking) && set_descriptor_flags(fds[1], nonblocking)) {
    return 0;
  }
  // Kept because close() may change errno, which the caller reads after the -1.
  const int error = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  errno = error;
  return -1;
}

}  // namespace

int cloexec_pipe_fallback(int fds[2], bool nonblocking) {
  if (::pipe(fds) != 0) return -1;
  return set_both_or_close(fds, nonblocking);
}

int cloexec_pipe(int fds[2], bool nonblocking) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  // The flags are set as the pipe is made, so a fork in another thread cannot come between.
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
#else
  return cloexec_pipe_fallback(fds, nonblocking);
#endif
}

int cloexec_socketpair_fallback(int type, int fds[2]) {
  if (::socketpair(AF_UNIX, type, 0, fds) != 0) return -1;
#ifdef SO_NOSIGPIPE
  // A write whose peer has closed then fails with EPIPE instead of raising SIGPIPE.
  const int on = 1;
  ::setsockopt(fds[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  ::setsockopt(fds[1], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return set_both_or_close(fds, false);
}

int cloexec_socketpair(int type, int fds[2]) {
#ifdef SOCK_CLOEXEC
  return ::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds);
#else
  return cloexec_socketpair_fallback(type, fds);
#endif
}

void close_descriptors_fallback(int first) {
  const long most = ::sysconf(_SC_OPEN_MAX);
  // With a limit of 1,024 and first 3, descriptors 3 to 1,023 are closed; no known limit (-1), or
  // a huge one, stops at 65,536.
  const int end = most > 0 && most < 65536 ? static_cast<int>(most) : 65536;
  for (int fd = first; fd < end; fd++) ::close(fd);
}

void close_descriptors_from(int first) {
#if defined(__linux__) && defined(SYS_close_range)
  // A kernel without the call fails with ENOSYS and the loop does the work.
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  close_descriptors_fallback(first);
}

int pidfd_of(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace platform

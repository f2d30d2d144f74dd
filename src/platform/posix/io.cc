// What the POSIX services share: one monotonic clock, one way to write a
// whole buffer and one wait on descriptors.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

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

int write_all(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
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
    const int64_t ms =
        static_cast<int64_t>(limit->tv_sec) * 1000 + (limit->tv_nsec + 999'999) / 1'000'000;
    timeout_ms = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }
  return ::poll(fds, count, timeout_ms);
#else
  return ::ppoll(fds, count, limit, nullptr);
#endif
}

}  // namespace platform

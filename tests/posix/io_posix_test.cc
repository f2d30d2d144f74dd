// The descriptors the POSIX side makes and closes, by the calls Linux has
// and by the fallbacks of plain POSIX calls for systems without them, both
// run here.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

bool closed_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool nonblocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(PosixDescriptors, Pipes) {
  struct Case {
    const char* name;
    int (*make)(int[2], bool);
  };
  const Case cases[] = {{"pipe2", platform::cloexec_pipe},
                        {"fallback", platform::cloexec_pipe_fallback}};
  for (const Case& c : cases) {
    for (bool asked : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (asked ? ", nonblocking" : ", blocking"));
      int fds[2] = {-1, -1};
      ASSERT_EQ(c.make(fds, asked), 0) << errno;
      for (int fd : fds) {
        EXPECT_TRUE(closed_on_exec(fd));
        EXPECT_EQ(nonblocking(fd), asked);
      }
      char byte = 'k';
      EXPECT_EQ(::write(fds[1], &byte, 1), 1);
      byte = 0;
      EXPECT_EQ(::read(fds[0], &byte, 1), 1);
      EXPECT_EQ(byte, 'k');
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
}

// The channel of the sound process: records whole, no SIGPIPE once the
// other end is gone.
TEST(PosixDescriptors, SocketPairs) {
  struct Case {
    const char* name;
    int (*make)(int, int[2]);
  };
  const Case cases[] = {{"SOCK_CLOEXEC", platform::cloexec_socketpair},
                        {"fallback", platform::cloexec_socketpair_fallback}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2] = {-1, -1};
    ASSERT_EQ(c.make(SOCK_SEQPACKET, fds), 0) << errno;
    for (int fd : fds) {
      EXPECT_TRUE(closed_on_exec(fd));
      EXPECT_FALSE(nonblocking(fd));
    }
    const char record[3] = {'a', 'b', 'c'};
    EXPECT_EQ(::send(fds[0], record, sizeof record, platform::SEND_NO_SIGPIPE), 3);
    char got[8] = {};
    EXPECT_EQ(::recv(fds[1], got, sizeof got, 0), 3);
    ::close(fds[1]);
    EXPECT_EQ(::send(fds[0], record, sizeof record, platform::SEND_NO_SIGPIPE), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[0]);
  }
}

// In a child, as the sound process does it: the descriptors from first on
// are closed, those below stay.
TEST(PosixDescriptors, ClosedFromOneOn) {
  for (void (*close_from)(int) :
       {platform::close_descriptors_from, platform::close_descriptors_fallback}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int kept = ::dup2(0, 20);
      int gone[3] = {::dup2(0, 21), ::dup2(0, 40), ::dup2(0, 300)};
      close_from(21);
      bool right = kept == 20 && ::fcntl(20, F_GETFD) >= 0;
      for (int fd : gone) right = right && fd > 0 && ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
      ::_exit(right ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Where the system has pidfd_open, its descriptor reads ready once the
// child has ended, and not before.
TEST(PosixDescriptors, ChildEndDescriptor) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    ::close(gate[1]);
    (void)!::read(gate[0], &byte, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  const int fd = platform::pidfd_of(child);
#if defined(__linux__)
  EXPECT_GE(fd, 0) << errno;
#endif
  if (fd >= 0) {
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    ::close(gate[1]);
    EXPECT_EQ(::poll(&ready, 1, 10'000), 1);
    ::close(fd);
  } else {
    ::close(gate[1]);
  }
  int status = -1;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST(PosixDescriptors, TimespecOfNs) {
  const timespec limit = platform::timespec_of_ns(2'000'000'123);
  EXPECT_EQ(limit.tv_sec, 2);
  EXPECT_EQ(limit.tv_nsec, 123);
  EXPECT_EQ(platform::timespec_of_ns(0).tv_sec, 0);
  EXPECT_EQ(platform::timespec_of_ns(999'999'999).tv_nsec, 999'999'999);
}

}  // namespace

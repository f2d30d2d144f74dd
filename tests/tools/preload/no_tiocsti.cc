// Preloaded (LD_PRELOAD) into a run, this makes the system refuse TIOCSTI
// as a kernel does that forbids it (Linux with dev.tty.legacy_tiocsti = 0
// for a user who is not root, and OpenBSD): the ioctl fails with EIO.
// Every other ioctl goes through to the C library's.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == TIOCSTI) {
    errno = EIO;
    return -1;
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  return next(fd, request, argument);
}

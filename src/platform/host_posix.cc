// The process: command line, standard streams, environment, the printer
// (the print spooler, lp) and the command interpreter.
#include "platform/host_posix.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* PRINTER_COMMAND = "lp";
// Where the printer is looked for when PATH is not set.
constexpr const char* DEFAULT_SEARCH_PATH = "/bin:/usr/bin";

// Files, pipes and sockets are not devices: a failed or short write to
// them is not an error of the run.
bool is_device(int fd) {
  struct stat s {};
  if (::fstat(fd, &s) != 0) return true;
  return !S_ISREG(s.st_mode) && !S_ISFIFO(s.st_mode) && !S_ISSOCK(s.st_mode);
}

// The spooler and the interpreter start with every signal at its default
// and none blocked, whatever the run had set: SIGPIPE, ignored by the run,
// and SIGINT and SIGQUIT, ignored while a command runs, included.
struct DefaultSignals {
  DefaultSignals() {
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attr); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  posix_spawnattr_t attr;
};

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = DEFAULT_SEARCH_PATH;
  for (const char* dir = path;; dir++) {
    const char* end = dir;
    while (*end != '\0' && *end != ':') end++;
    // An empty entry is the current directory.
    std::string candidate = end == dir ? std::string(".") : std::string(dir, end);
    candidate.push_back('/');
    candidate.append(name);
    struct stat s {};
    if (::stat(candidate.c_str(), &s) == 0 && S_ISREG(s.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (*end == '\0') return std::string();
    dir = end;
  }
}

class PosixHost : public Host {
 public:
  void set_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; i++) arguments.emplace_back(argv[i]);
    tail_ = join_command_tail(arguments);
  }

  std::string command_tail() override { return tail_; }
  bool stdout_is_console() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool stdin_is_console() override { return ::isatty(STDIN_FILENO) == 1; }

  int write_stdout(const uint8_t* bytes, size_t count) override {
    const int error = write_all(STDOUT_FILENO, bytes, count);
    if (error == 0 || !is_device(STDOUT_FILENO)) return 0;
    return device_error_of_errno(error);
  }

  int write_printer(const uint8_t* bytes, size_t count) override {
    if (count == 0) return 0;
    if (printer_fd_ < 0) {
      const int error = open_printer();
      if (error != 0) return error;
    }
    return write_all(printer_fd_, bytes, count) == 0 ? 0 : DEVICE_IO_ERROR;
  }

  void close_printer() override {
    if (printer_fd_ < 0) return;
    ::close(printer_fd_);
    printer_fd_ = -1;
    // The spooler has what was printed once it has read to the end.
    wait_for(printer_pid_);
    printer_pid_ = -1;
  }

  std::vector<std::string> environment() override {
    std::vector<std::string> strings;
    for (char** entry = environ; entry && *entry; entry++) strings.emplace_back(*entry);
    return strings;
  }

  int run_interpreter(const std::string& interpreter, const std::string& command_line) override {
    std::vector<std::string> args{interpreter};
    if (!command_line.empty()) {
      args.emplace_back("-c");
      args.push_back(command_line.starts_with(COMMAND_PREFIX)
                         ? command_line.substr(COMMAND_PREFIX.size())
                         : command_line);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    DefaultSignals signals;
    posix_spawnattr_setflags(&signals.attr,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the interpreter's path is used exactly
    // as it stands, with no search.
    const int error =
        ::posix_spawn(&pid, interpreter.c_str(), nullptr, &signals.attr, argv.data(), environ);
    if (error != 0) return launch_error_of_errno(error);
    // The command's exit code is not the run's business.
    wait_for(pid);
    return 0;
  }

  // The offset of the address in the program's image, as its high and low
  // 16 bits. For the position-independent horalux binary,
  // `addr2line -e horalux 0xSSSSOOOO` names the source line of the call.
  std::string code_location(const void* return_address) override {
    uintptr_t offset = reinterpret_cast<uintptr_t>(return_address);
    Dl_info info{};
    if (::dladdr(return_address, &info) != 0 && info.dli_fbase != nullptr) {
      offset -= reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>((offset >> 16) & 0xFFFF),
                  static_cast<unsigned>(offset & 0xFFFF));
    return text;
  }

 private:
  int open_printer() {
    const std::string lp = find_on_path(PRINTER_COMMAND);
    if (lp.empty()) return DEVICE_UNAVAILABLE;
    int fds[2];
    if (::pipe(fds) != 0) return DEVICE_UNAVAILABLE;
    // Neither end may leak into a launched command: the spooler must see
    // the end of its input when the run closes the printer.
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Its "request id is ..." must not land on the schedule screen.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    DefaultSignals signals;
    // A process group of its own: the run's Ctrl+C and Ctrl+Z are not meant
    // for the spooler.
    posix_spawnattr_setflags(
        &signals.attr,
        static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&signals.attr, 0);
    char* argv[] = {const_cast<char*>(PRINTER_COMMAND), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, lp.c_str(), &actions, &signals.attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (error != 0) {
      ::close(fds[1]);
      return DEVICE_UNAVAILABLE;
    }
    printer_fd_ = fds[1];
    printer_pid_ = pid;
    return 0;
  }

  std::string tail_;
  int printer_fd_ = -1;
  pid_t printer_pid_ = -1;
};

}  // namespace

int device_error_of_errno(int error_number) {
  switch (error_number) {
    case EIO:
      return DEVICE_IO_ERROR;
    case ENXIO:
    case ENODEV:
      return DEVICE_UNAVAILABLE;
    case EACCES:
    case EPERM:
    case EROFS:
      return PERMISSION_DENIED;
    default:
      return DEVICE_IO_ERROR;
  }
}

int launch_error_of_errno(int error_number) {
  return error_number == ENOMEM || error_number == EAGAIN ? OUT_OF_MEMORY : ILLEGAL_FUNCTION_CALL;
}

Host* posix_host(int argc, char** argv) {
  static PosixHost host;
  host.set_arguments(argc, argv);
  return &host;
}

}  // namespace platform

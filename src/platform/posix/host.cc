// The process: command line, standard streams, environment, the printer
// (the print spooler, lp) and the command interpreter.
#include "platform/posix/host.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/posix/posix.h"
#include "platform/posix/signals.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* PRINTER_COMMAND = "lp";
// Where the printer is looked for when the system does not say and PATH is
// not set.
constexpr const char* FALLBACK_SEARCH_PATH = "/bin:/usr/bin";
// How long the end of the run waits for the spooler to take the job once
// its input is closed. A spooler answers in a few milliseconds; one that
// has not ended by then is left to finish on its own.
constexpr int64_t PRINTER_CLOSE_LIMIT_NS = 250'000'000;

// Files, pipes and sockets are not devices: a failed or short write to
// them is not an error of the run.
bool is_device(int fd) {
  struct stat s {};
  if (::fstat(fd, &s) != 0) return true;
  return !S_ISREG(s.st_mode) && !S_ISFIFO(s.st_mode) && !S_ISSOCK(s.st_mode);
}

// The spooler and the interpreter start with the signals the process found
// at its start, whatever the run has set since: SIGPIPE, ignored by the
// run, and SIGINT and SIGQUIT, ignored while a command runs, are at their
// defaults again unless they were ignored then (nohup's SIGHUP stays
// ignored, as nohup means it to); the mask is the one found.
struct StartSignals {
  explicit StartSignals(short flags) {
    posix_spawnattr_init(&attr);
    set_start_signals(&attr, flags);
  }
  ~StartSignals() { posix_spawnattr_destroy(&attr); }
  StartSignals(const StartSignals&) = delete;
  StartSignals& operator=(const StartSignals&) = delete;
  posix_spawnattr_t attr;
};

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The system's own search path, for a PATH that is empty or not set.
std::string default_search_path() {
#ifdef _CS_PATH
  const size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size > 1) {
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
  }
#endif
  return FALLBACK_SEARCH_PATH;
}

// The character set the locale names, for a command line that is not
// UTF-8; read through a locale object of our own, so that nothing else of
// the process follows the locale.
locale_t command_line_locale = static_cast<locale_t>(0);

size_t decode_in_locale(std::string_view bytes, char32_t& code_point) {
  const locale_t before = ::uselocale(command_line_locale);
  std::mbstate_t state{};
  wchar_t wide = 0;
  const size_t length = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
  ::uselocale(before);
  if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
    return 0;
  }
  code_point = static_cast<char32_t>(wide);
  return length;
}

// No decoder where the locale's set is UTF-8 (already read as such) or
// where wide characters are not Unicode code points.
CharacterDecoder locale_decoder() {
#if defined(__STDC_ISO_10646__)
  if (command_line_locale == static_cast<locale_t>(0)) {
    command_line_locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  }
  if (command_line_locale == static_cast<locale_t>(0)) return nullptr;
  const char* codeset = ::nl_langinfo_l(CODESET, command_line_locale);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0) return nullptr;
  return decode_in_locale;
#else
  return nullptr;
#endif
}
// Only the absolute directories of the path count: an empty entry or a
// relative one names a directory that depends on where the run was
// started, and a spooler planted there must not run.
std::string find_on_path(const char* name) {
  const char* variable = std::getenv("PATH");
  const std::string path =
      variable == nullptr || *variable == '\0' ? default_search_path() : std::string(variable);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path[start] == '/') {
      std::string candidate = path.substr(start, end - start);
      candidate.push_back('/');
      candidate.append(name);
      struct stat s {};
      if (::stat(candidate.c_str(), &s) == 0 && S_ISREG(s.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::string();
}

bool failed(int wait_status) { return !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0; }

class PosixHost : public Host {
 public:
  void set_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; i++) arguments.emplace_back(argv[i]);
    // The locale is read only for a command line it can change: ASCII is
    // ASCII in every character set, and the verdict does not wait for it.
    bool ascii = true;
    for (const std::string& argument : arguments) {
      for (const char c : argument) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    TypedCharacters characters = join_command_tail(arguments, ascii ? nullptr : locale_decoder());
    tail_ = std::move(characters.cp437);
    typed_ = std::move(characters.typed);
  }

  std::string command_tail() override { return tail_; }
  std::vector<std::string> typed_columns() override { return typed_; }
  bool stdout_is_console() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool stdin_is_console() override { return ::isatty(STDIN_FILENO) == 1; }

  int write_stdout(const uint8_t* bytes, size_t count) override {
    const int error = write_all(STDOUT_FILENO, bytes, count);
    if (error == 0 || !is_device(STDOUT_FILENO)) return 0;
    return device_error_of_errno(error);
  }

  int write_printer(const uint8_t* bytes, size_t count) override {
    if (count == 0) return 0;
    if (printer_failed_) return DEVICE_IO_ERROR;
    if (printer_fd_ < 0) {
      const int error = open_printer();
      if (error != 0) return error;
    }
    // A spooler that has already ended in failure has thrown the job away:
    // that is said now, not at the end.
    look_at_spooler();
    if (!printer_failed_ && !write_to_spooler(bytes, count)) printer_failed_ = true;
    return printer_failed_ ? DEVICE_IO_ERROR : 0;
  }

  // The spooler has the job once it has read to the end and ended well.
  // One that takes longer than the limit, or is still at it when an end
  // signal comes, is left to finish on its own rather than killed: a slow
  // spooler would lose the job. Its own process group and no terminal
  // output keep it off the user's screen.
  int close_printer() override {
    const int64_t deadline_ns = monotonic_now_ns() + PRINTER_CLOSE_LIMIT_NS;
    if (printer_fd_ >= 0) {
      if (!printer_failed_ && !spooler_drains(deadline_ns)) printer_failed_ = true;
      ::close(printer_fd_);
      printer_fd_ = -1;
    }
    if (printer_pid_ > 0) {
      int status = 0;
      const int64_t left_ns = std::max<int64_t>(0, deadline_ns - monotonic_now_ns());
      if (wait_child_or_end(printer_pid_, left_ns, status) && failed(status)) {
        printer_failed_ = true;
      }
      printer_pid_ = -1;
    }
    const bool had_failed = printer_failed_;
    printer_failed_ = false;
    return had_failed ? DEVICE_IO_ERROR : 0;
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

    StartSignals signals(0);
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
    return code_location_text(offset);
  }

 private:
  // Waits, up to the deadline, for the spooler to read what is still in its
  // pipe. False when it has closed its input with bytes left unread: those
  // are lost, though it may still end well. A system that cannot tell how
  // much a pipe holds skips the wait.
  bool spooler_drains(int64_t deadline_ns) {
    for (;;) {
      int unread = 0;
      if (::ioctl(printer_fd_, FIONREAD, &unread) != 0 || unread == 0) return true;
      pollfd readers{printer_fd_, POLLOUT, 0};
      if (::poll(&readers, 1, 0) > 0 && (readers.revents & POLLERR)) return false;
      const int64_t left_ns = deadline_ns - monotonic_now_ns();
      if (left_ns <= 0 || end_signal_seen()) return true;
      wait_ready_or_end(-1, 0, std::min(left_ns, LOOK_AGAIN_NS));
    }
  }

  void look_at_spooler() {
    if (printer_pid_ <= 0) return;
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(printer_pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return;
    printer_pid_ = -1;
    if (got > 0 && failed(status)) printer_failed_ = true;
  }

  // All of count bytes into the spooler's pipe. A spooler that stops
  // reading holds the run only until an end signal comes.
  bool write_to_spooler(const uint8_t* bytes, size_t count) {
    return write_all(printer_fd_, bytes, count,
                     [](int fd) { return wait_ready_or_end(fd, POLLOUT, -1); }) == 0;
  }

  int open_printer() {
    const std::string lp = find_on_path(PRINTER_COMMAND);
    if (lp.empty()) return DEVICE_UNAVAILABLE;
    int fds[2];
    // Neither end may leak into a launched command: the spooler must see
    // the end of its input when the run closes the printer.
    if (cloexec_pipe(fds, false) != 0) return DEVICE_UNAVAILABLE;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Its "request id is ..." must not land on the schedule screen.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A process group of its own: the run's Ctrl+C and Ctrl+Z are not meant
    // for the spooler.
    StartSignals signals(POSIX_SPAWN_SETPGROUP);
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
    // Our end never blocks: a spooler that does not read cannot hold the
    // run past an end signal.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    printer_fd_ = fds[1];
    printer_pid_ = pid;
    return 0;
  }

  std::string tail_;
  std::vector<std::string> typed_;
  int printer_fd_ = -1;
  pid_t printer_pid_ = -1;
  // The spooler ended in failure or refused a write: everything echoed from
  // then on is lost, and every write says so.
  bool printer_failed_ = false;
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

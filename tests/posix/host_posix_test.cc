// The POSIX host against the real system: the command tail, writes to
// standard output, the print spooler and the command interpreter.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/host.h"
#include "platform/posix/posix.h"
#include "platform/posix/signals.h"

namespace {

// A directory of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/horalux-host-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    int ignored = std::system(command.c_str());
    (void)ignored;
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    const std::string p = file(name);
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output pointed elsewhere for the life of the object.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutTo() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The environment variable for the life of the object.
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(PosixHost, CommandTail) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  const Case cases[] = {
      {{}, ""},
      {{"22:00:00", "06:00:00", "menu"}, " 22:00:00 06:00:00 menu"},
      {{"22:00:00 06:00:00 menu         /x"}, " 22:00:00 06:00:00 menu         /x"},
      {{"a", "", "b"}, " a  b"},
      {{"\xa1\xa2"}, " \xa1\xa2"},
      {{std::string(200, 'x')}, " " + std::string(125, 'x')},
      {{"a\xc3\xb1o", "caf\xc3\xa9", "\xe2\x82\xac"}, " a\xa4o caf\x82 ?"},
      // 126 columns of 250 bytes: no character is cut.
      {{std::string(124, 'x') + "\xc3\xb1\xc3\xb1"}, " " + std::string(124, 'x') + "\xa4"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = c.args;
    std::vector<char*> argv{const_cast<char*>("horalux")};
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    platform::Host* host = platform::posix_host(static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(host->command_tail(), c.tail) << testing::PrintToString(c.args);
    // The bytes typed for the columns are the arguments joined, as far as
    // the tail goes.
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    std::string typed;
    for (const std::string& column : host->typed_columns()) typed += column;
    EXPECT_EQ(host->typed_columns().size(), c.tail.size());
    EXPECT_EQ(typed, joined.substr(0, typed.size())) << testing::PrintToString(c.args);
  }
}

TEST(PosixHost, DeviceErrors) {
  struct Case {
    int error_number;
    int device_error;
  };
  const Case cases[] = {
      {EIO, 57},   {ENXIO, 68}, {ENODEV, 68}, {EACCES, 70},
      {EPERM, 70}, {EROFS, 70}, {ENOSPC, 57}, {EINVAL, 57},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::device_error_of_errno(c.error_number), c.device_error)
        << std::strerror(c.error_number);
  }
  const Case launches[] = {
      {ENOMEM, 7}, {EAGAIN, 7}, {ENOENT, 5}, {EACCES, 5}, {ENOEXEC, 5}, {EISDIR, 5}, {E2BIG, 5},
  };
  for (const Case& c : launches) {
    EXPECT_EQ(platform::launch_error_of_errno(c.error_number), c.device_error)
        << std::strerror(c.error_number);
  }
}

// A failed write to a device is an error of the run; to a file or a pipe it
// is not.
TEST(PosixHost, FailedWritesToStandardOutput) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string file = dir.write("read-only", "");
  struct Case {
    const char* name;
    std::function<int()> open_fd;
    int result;
  };
  const Case cases[] = {
      {"a full device", [] { return ::open("/dev/full", O_WRONLY); }, 57},
      {"/dev/null", [] { return ::open("/dev/null", O_WRONLY); }, 0},
      {"a pipe nobody reads",
       [] {
         int fds[2];
         if (::pipe(fds) != 0) return -1;
         ::close(fds[0]);
         return fds[1];
       },
       0},
      {"a file opened for reading", [&] { return ::open(file.c_str(), O_RDONLY); }, 0},
  };
  platform::Host* host = platform::posix_host(0, nullptr);
  const uint8_t bytes[] = {'x', '\r', '\n'};
  for (const Case& c : cases) {
    const int fd = c.open_fd();
    ASSERT_GE(fd, 0) << c.name;
    int result = -1;
    {
      StdoutTo redirect(fd);
      result = host->write_stdout(bytes, sizeof bytes);
    }
    EXPECT_EQ(result, c.result) << c.name;
  }
}

// The printer is the spooler `lp` found on PATH: it gets the bytes echoed,
// and its own chatter stays off the screen.
TEST(PosixHost, PrinterIsTheSpooler) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string received = dir.file("received");
  dir.write("lp", "#!/bin/sh\ncat > '" + received + "'\necho request id is lp-1 \"$#\"\n", 0755);
  EnvSet path("PATH", dir.path() + ":/usr/bin:/bin");
  platform::Host* host = platform::posix_host(0, nullptr);
  int fd = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    StdoutTo redirect(fd);
    const uint8_t first[] = {'H', 'o', 'r', 'a', '\r', '\n'};
    const uint8_t second[] = {0xA2, 0x07};
    EXPECT_EQ(host->write_printer(first, sizeof first), 0);
    EXPECT_EQ(host->write_printer(second, sizeof second), 0);
    host->close_printer();
  }
  EXPECT_EQ(contents(received), "Hora\r\n\xA2\x07");
  EXPECT_EQ(contents(dir.file("stdout")), "");
}

TEST(PosixHost, PrinterFailures) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  {
    EnvSet path("PATH", dir.path());
    platform::Host* host = platform::posix_host(0, nullptr);
    const uint8_t byte = 'x';
    EXPECT_EQ(host->write_printer(&byte, 1), 68) << "no lp on PATH";
    host->close_printer();
  }
  {
    // A spooler that refuses the job: the write fails once it has gone.
    dir.write("lp", "#!/bin/sh\nexit 1\n", 0755);
    EnvSet path("PATH", dir.path());
    platform::Host* host = platform::posix_host(0, nullptr);
    const std::vector<uint8_t> page(1 << 20, 'x');
    EXPECT_EQ(host->write_printer(page.data(), page.size()), 57);
    host->close_printer();
  }
}

int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// How a print job ends: what the writes and the close give, and how long
// the close may take. A spooler that fails is said at the next write once
// it has gone, else at the close; one that never ends is left after a
// short wait (and killed here by the test, through the pid it wrote).
TEST(PosixHost, PrinterJobEndings) {
  ::signal(SIGPIPE, SIG_IGN);
  constexpr int EITHER = -1;  // a write result of 0 or 57
  struct Case {
    const char* name;
    const char* script;    // the body of lp; $PIDFILE names a file for its pid
    bool wait_until_gone;  // write again until the spooler is seen to be gone
    int write_result, close_result;
    bool wait_for_pid = false;  // close once the spooler has written its pid
  };
  const Case cases[] = {
      {"reads all, ends well", "cat > /dev/null", false, 0, 0},
      {"reads all, then fails", "cat > /dev/null; exit 1", false, 0, 57},
      {"killed by a signal", "cat > /dev/null; kill -9 $$", false, 0, 57},
      {"fails at once, seen at the next write", "exit 2", true, 57, 57},
      {"ends well at once without reading", "exit 0", true, 57, 57},
      {"never ends, never reads", "echo $$ > \"$PIDFILE\"; exec sleep 300", false, 0, 0},
      {"never ends after reading", "echo $$ > \"$PIDFILE\"; cat > /dev/null; exec sleep 300", false,
       0, 0},
      // The first write may come before the spooler has closed its input
      // or after it: either is told right; the close must tell it.
      {"closes its input unread, then stays", "exec 0<&-; echo $$ > \"$PIDFILE\"; exec sleep 300",
       false, EITHER, 57, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    dir.write("lp", std::string("#!/bin/sh\nPIDFILE='") + pid_file + "'\n" + c.script + "\n", 0755);
    EnvSet path("PATH", dir.path() + ":/usr/bin:/bin");
    platform::Host* host = platform::posix_host(0, nullptr);
    const uint8_t line[] = {'H', 'o', 'r', 'a', '\r', '\n'};
    int result = host->write_printer(line, sizeof line);
    if (c.wait_until_gone) {
      const int64_t deadline = monotonic_ms() + 10'000;
      while (result == 0 && monotonic_ms() < deadline) {
        ::usleep(2000);
        result = host->write_printer(line, sizeof line);
      }
    }
    if (c.write_result == EITHER) {
      EXPECT_TRUE(result == 0 || result == 57) << result;
    } else {
      EXPECT_EQ(result, c.write_result);
    }
    if (c.wait_for_pid) {
      const int64_t deadline = monotonic_ms() + 10'000;
      while (contents(pid_file).empty() && monotonic_ms() < deadline) ::usleep(2000);
    }
    const int64_t before = monotonic_ms();
    EXPECT_EQ(host->close_printer(), c.close_result);
    const int64_t took_ms = monotonic_ms() - before;
    EXPECT_LT(took_ms, 5'000) << "the close must not wait for the spooler for good";
    const pid_t left = std::atoi(contents(pid_file).c_str());
    if (left > 0) {
      EXPECT_EQ(::kill(left, 0), 0) << "a spooler still at work is left running, not killed";
      if (c.close_result == 0) {
        EXPECT_GE(took_ms, 200) << "it is given its time";
      }
      ::kill(left, SIGKILL);
    }
    // The next job starts afresh.
    dir.write("lp", "#!/bin/sh\ncat > /dev/null\n", 0755);
    EXPECT_EQ(host->write_printer(line, sizeof line), 0);
    EXPECT_EQ(host->close_printer(), 0);
  }
}

// The spooler is looked for in the absolute directories of PATH only; an
// empty or unset PATH means the system's default path, never the current
// directory.
TEST(PosixHost, PrinterSearchTakesOnlyAbsoluteDirectories) {
  ::signal(SIGPIPE, SIG_IGN);
  for (const char* dir : {"/bin", "/usr/bin"}) {
    if (::access((std::string(dir) + "/lp").c_str(), X_OK) == 0) {
      GTEST_SKIP() << "this machine has an lp of its own in the default path";
    }
  }
  TempDir dir;
  const std::string ran = dir.file("ran");
  dir.write("lp", "#!/bin/sh\n/bin/cat > /dev/null; /usr/bin/touch '" + ran + "'\n", 0755);
  ::mkdir(dir.file("sub").c_str(), 0755);
  dir.write("sub/lp", "#!/bin/sh\n/bin/cat > /dev/null; /usr/bin/touch '" + ran + "'\n", 0755);
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  struct Case {
    const char* path;  // nullptr: unset
    int result;
  };
  const Case cases[] = {
      {nullptr, 68}, {"", 68},       {":", 68},          {".", 68},
      {"sub", 68},   {"./sub:", 68}, {"/nowhere::", 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? std::string("PATH=[") + c.path + "]" : "PATH unset");
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    if (c.path) {
      ::setenv("PATH", c.path, 1);
    } else {
      ::unsetenv("PATH");
    }
    platform::Host* host = platform::posix_host(0, nullptr);
    const uint8_t byte = 'x';
    EXPECT_EQ(host->write_printer(&byte, 1), c.result);
    host->close_printer();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(::access(ran.c_str(), F_OK), 0) << "an lp outside the absolute path ran";
  }
  {
    EnvSet path("PATH", "relative:" + dir.path() + "/sub");
    platform::Host* host = platform::posix_host(0, nullptr);
    const uint8_t byte = 'x';
    EXPECT_EQ(host->write_printer(&byte, 1), 0) << "the absolute entry is taken";
    EXPECT_EQ(host->close_printer(), 0);
    EXPECT_EQ(::access(ran.c_str(), F_OK), 0);
  }
  ASSERT_EQ(::chdir(here), 0);
}

// The masks of /proc/PID/status for signals 1 to 31 only: the C library
// keeps the real-time signals it reserves for itself its own way.
std::string standard_signals(std::string status) {
  for (const char* name : {"SigBlk:\t", "SigIgn:\t"}) {
    const size_t at = status.find(name);
    if (at == std::string::npos) continue;
    const size_t value_at = at + std::strlen(name);
    const size_t end = status.find('\n', value_at);
    const unsigned long long mask =
        std::strtoull(status.substr(value_at, end - value_at).c_str(), nullptr, 16);
    char text[16];
    std::snprintf(text, sizeof text, "%08llx", mask & 0x7FFFFFFFull);
    status.replace(value_at, end - value_at, text);
  }
  return status;
}

// The signal lines of /proc/self/status, as the recorder script writes its
// own.
std::string own_signals() {
  std::ifstream in("/proc/self/status");
  std::string line, lines;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) lines += line + "\n";
  }
  return standard_signals(lines);
}

// A script that writes its arguments, a variable and its signal lines.
std::string write_recorder(const TempDir& dir, const std::string& seen) {
  return dir.write(
      "recorder",
      "#!/bin/sh\n{ printf '%s|' \"$#\" \"$@\"; printf '%s\\n' \"$HORALUX_TEST_MARK\"; "
      "while read -r line; do case $line in Sig[BI]*) printf '%s\\n' \"$line\";; esac; done "
      "< /proc/$$/status; } > '" +
          seen + "'\n",
      0755);
}

// What the run changes while it runs: SIGINT, SIGQUIT and SIGPIPE ignored,
// SIGTERM caught and for a moment blocked.
class RunSignals {
 public:
  RunSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Changed as the run changes them, so that what they were at start is
    // kept.
    platform::change_disposition(SIGINT, ignore, &saved_int_);
    platform::change_disposition(SIGQUIT, ignore, &saved_quit_);
    platform::change_disposition(SIGPIPE, ignore, &saved_pipe_);
    struct sigaction catching {};
    catching.sa_handler = [](int) {};
    platform::change_disposition(SIGTERM, catching, &saved_term_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &saved_mask_);
  }
  ~RunSignals() {
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    sigaction(SIGINT, &saved_int_, nullptr);
    sigaction(SIGQUIT, &saved_quit_, nullptr);
    sigaction(SIGPIPE, &saved_pipe_, nullptr);
    sigaction(SIGTERM, &saved_term_, nullptr);
  }

 private:
  struct sigaction saved_int_ {
  }, saved_quit_{}, saved_pipe_{}, saved_term_{};
  sigset_t saved_mask_{};
};

// The command starts with the signals the process found at its start, not
// those the run has set since: ignored ones stay ignored (nohup's SIGHUP, a
// shell's SIGINT), caught ones are at their default, the mask is the one
// found.
TEST(PosixHost, InterpreterStartsWithTheSignalsFoundAtStart) {
  TempDir dir;
  const std::string seen = dir.file("seen");
  const std::string recorder = write_recorder(dir, seen);
  platform::Host* host = platform::posix_host(0, nullptr);
  ::signal(SIGPIPE, SIG_DFL);  // as an earlier test may have left it
  struct Case {
    const char* name;
    std::vector<int> ignored, blocked;  // at start
  };
  const Case cases[] = {
      {"nothing ignored", {}, {}},
      {"nohup", {SIGHUP}, {}},
      {"background job of a shell", {SIGINT, SIGQUIT}, {}},
      {"ignored and blocked", {SIGHUP, SIGPIPE, SIGUSR2}, {SIGUSR1, SIGWINCH}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction ignore {
    }, saved[NSIG]{};
    ignore.sa_handler = SIG_IGN;
    for (int s : c.ignored) sigaction(s, &ignore, &saved[s]);
    sigset_t block, saved_mask;
    sigemptyset(&block);
    for (int s : c.blocked) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &saved_mask);
    platform::record_start_signals();
    const std::string at_start = own_signals();
    {
      RunSignals run;
      ::unlink(seen.c_str());
      EXPECT_EQ(host->run_interpreter(recorder, "/C x"), 0);
    }
    EXPECT_EQ(standard_signals(contents(seen)), "2|-c|x|\n" + at_start);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    for (int s : c.ignored) sigaction(s, &saved[s], nullptr);
  }
  platform::record_start_signals();
}

// What the interpreter is started with: its arguments, the signals found at
// start (none ignored or blocked here), the environment unchanged; what a
// refused start gives.
TEST(PosixHost, RunInterpreter) {
  TempDir dir;
  const std::string seen = dir.file("seen");
  const std::string recorder = write_recorder(dir, seen);
  dir.write("not-executable", "#!/bin/sh\n", 0644);
  dir.write("no-format",
            "\x7f"
            "ELF garbage",
            0755);
  EnvSet mark("HORALUX_TEST_MARK", "mark 1");
  platform::Host* host = platform::posix_host(0, nullptr);

  ::signal(SIGPIPE, SIG_DFL);  // as an earlier test may have left it
  platform::record_start_signals();
  ASSERT_EQ(own_signals(), "SigBlk:\t00000000\nSigIgn:\t00000000\n")
      << "the test must start with no signal ignored or blocked";
  // The run ignores these while the command runs; the command must not.
  RunSignals run;

  struct Case {
    std::string interpreter, command_line;
    int result;
    std::string seen;  // "": not started
  };
  const std::string defaults = "SigBlk:\t00000000\nSigIgn:\t00000000\n";
  const Case cases[] = {
      {recorder, "/C menu.sh /x", 0, "2|-c|menu.sh /x|mark 1\n" + defaults},
      {recorder, "/C   ", 0, "2|-c|  |mark 1\n" + defaults},
      {recorder, "", 0, "0|mark 1\n" + defaults},
      {"/bin/sh", "/C exit 3", 0, ""},
      {"/bin/sh", "/C kill -9 $$", 0, ""},
      {dir.file("missing"), "/C x", 5, ""},
      {dir.path(), "/C x", 5, ""},
      {dir.file("not-executable"), "/C x", 5, ""},
      {dir.file("no-format"), "/C x", 5, ""},
      {"", "/C x", 5, ""},
      {"recorder", "/C x", 5, ""},  // no search along PATH
  };
  EnvSet path("PATH", dir.path() + ":/usr/bin:/bin");
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.interpreter + "] [" + c.command_line + "]");
    ::unlink(seen.c_str());
    EXPECT_EQ(host->run_interpreter(c.interpreter, c.command_line), c.result);
    EXPECT_EQ(standard_signals(contents(seen)), c.seen) << contents(seen);
  }
}

__attribute__((noinline)) const void* return_address_here() { return __builtin_return_address(0); }

// The location names the call in the program's image: addr2line finds this
// file from it.
TEST(PosixHost, CodeLocationLeadsBackToTheCall) {
  platform::Host* host = platform::posix_host(0, nullptr);
  const std::string location = host->code_location(return_address_here());
  ASSERT_EQ(location.size(), 9u) << location;
  EXPECT_EQ(location[4], ':') << location;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u}) {
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(location[i])) &&
                !std::islower(static_cast<unsigned char>(location[i])))
        << location;
  }
  if (::access("/usr/bin/addr2line", X_OK) != 0) GTEST_SKIP() << "no addr2line";
  const std::string offset = location.substr(0, 4) + location.substr(5);
  const std::string command =
      "/usr/bin/addr2line -e /proc/" + std::to_string(::getpid()) + "/exe 0x" + offset;
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  ASSERT_TRUE(got);
  EXPECT_NE(std::string(line).find("host_posix_test.cc"), std::string::npos) << line;
}

}  // namespace

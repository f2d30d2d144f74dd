// The Windows host: the tail of a command line, the error numbers of
// failing calls, and the interpreter started through a real cmd.exe.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
// After windows.h, which defines its types.
#include <winspool.h>

namespace {

// Checks the host's string and error conversions on literal values, then a platform::Host from
// win32_host that starts real processes. A command line comes in as UTF-16 and its tail leaves as
// code page 437 bytes, one per column, with ? for a character the page lacks; the arguments of
// run_interpreter come in as UTF-8. A run is judged by the returned number, 0 for a command that
// started and 5 for a refused start, and by the files the command leaves in the current directory,
// which the tests delete before and after.
TEST(CommandTail, WhatFollowsTheProgramsNameAsTyped) {
  struct Case {
    const char* name;
    const wchar_t* command_line;
    std::string tail;
  } cases[] = {
      {"spacing kept", L"horalux 22:00:00 06:00:00 menu         /x",
       " 22:00:00 06:00:00 menu         /x"},
      {"quoted program name", L"\"C:\\Program Files\\horalux.exe\"  08:00:00 x", "  08:00:00 x"},
      // As the C runtime splits argv[0]: a quote opens or closes a quoted
      // stretch anywhere in the name, and only a blank outside one ends it.
      {"a closing quote does not end the name", L"\"horalux\"08:00:00 x", " x"},
      {"quotes inside the name", L"Z:\\w\\my\" \"dir\\horalux.exe 22:00:00 06:00:00 x",
       " 22:00:00 06:00:00 x"},
      {"a quoted folder", L"\"C:\\a b\"\\horalux.exe\t08:00:00", "\t08:00:00"},
      {"an unclosed quote runs to the end", L"\"C:\\a b\\horalux.exe 08:00:00", ""},
      {"tab as the separator", L"horalux\t08:00:00", "\t08:00:00"},
      {"quotes in the tail stay", L"horalux \"a  b\"", " \"a  b\""},
      {"no tail", L"horalux", ""},
      {"only blanks", L"horalux   ", "   "},
      {"accented letters as code page 437", L"horalux men\u00FA \u00E1\u00F1", " men\xA3 \xA0\xA4"},
      {"box and symbol glyphs", L"horalux \u2554\u263A\u2302", " \xC9\x01\x7F"},
      {"a character outside code page 437", L"horalux a\u20ACb", " a?b"},
      {"a character outside the BMP is one column", L"horalux a\U0001F600b", " a?b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::command_tail_of(c.command_line), c.tail) << c.name;
  }
}

// The blank after the name counts as the first column, so 201 columns are cut to 126: the blank
// and 125 letters. Each accented letter is one byte here, 0x82.
TEST(CommandTail, CutAt126Columns) {
  std::wstring line = L"horalux ";
  for (int i = 0; i < 200; i++) line.push_back(i % 2 ? L'\u00E9' : L'x');
  const std::string tail = platform::command_tail_of(line.c_str());
  ASSERT_EQ(tail.size(), 126u);
  EXPECT_EQ(tail.substr(0, 3), " x\x82");
}

// The two results run in parallel, one entry per column: the sixth is a single ? in cp437 and four
// UTF-8 bytes in typed, though it took two UTF-16 units on the command line.
TEST(CommandTail, EachColumnAsTypedInUtf8) {
  const platform::TypedCharacters tail =
      platform::typed_tail_of(L"horalux m\u00E9 \u20AC\U0001F600");
  EXPECT_EQ(tail.cp437, " m\x82 ??");
  EXPECT_EQ(tail.typed, (std::vector<std::string>{" ", "m", "\xC3\xA9", " ", "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80"}));
}

// One Win32 error gives two numbers, depending on the call that failed: access denied is 70 for a
// device but 5 for a launch. Only the two memory errors launch as 7.
TEST(HostErrors, DeviceAndLaunchFailures) {
  struct Case {
    const char* name;
    DWORD error;
    int device, launch;
  } cases[] = {
      {"not ready", ERROR_NOT_READY, 68, 5},
      {"no such device", ERROR_DEV_NOT_EXIST, 68, 5},
      {"access denied", ERROR_ACCESS_DENIED, 70, 5},
      {"write protected", ERROR_WRITE_PROTECT, 70, 5},
      {"write fault", ERROR_WRITE_FAULT, 57, 5},
      {"not enough memory", ERROR_NOT_ENOUGH_MEMORY, 57, 7},
      {"out of memory", ERROR_OUTOFMEMORY, 57, 7},
      {"file not found", ERROR_FILE_NOT_FOUND, 57, 5},
      {"bad format", ERROR_BAD_EXE_FORMAT, 57, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::device_error_of_win32(c.error), c.device) << c.name;
    EXPECT_EQ(platform::launch_error_of_win32(c.error), c.launch) << c.name;
  }
}

// The path is quoted only where it holds a blank, and empty arguments leave no blank behind the
// path.
TEST(HostInterpreter, CommandLineOfThePathAndItsArguments) {
  EXPECT_EQ(platform::interpreter_command_line_of(L"C:\\windows\\system32\\cmd.exe", L"/C dir"),
            L"C:\\windows\\system32\\cmd.exe /C dir");
  EXPECT_EQ(platform::interpreter_command_line_of(L"C:\\Program Files\\sh.exe", L"/C x"),
            L"\"C:\\Program Files\\sh.exe\" /C x");
  EXPECT_EQ(platform::interpreter_command_line_of(L"C:\\cmd.exe", L""), L"C:\\cmd.exe");
}

std::string system_cmd() {
  wchar_t dir[MAX_PATH];
  GetSystemDirectoryW(dir, MAX_PATH);
  std::string narrow;
  // Cuts each wide character to one char, which keeps the path intact as long as it is plain
  // ASCII.
  for (const wchar_t* p = dir; *p; p++) narrow.push_back(static_cast<char>(*p));
  return narrow + "\\cmd.exe";
}

// Wine under load has been seen to refuse a start of its own cmd.exe once
// (CreateProcessW failing within milliseconds): a start of the real
// interpreter is tried again, up to three times in all. One that can never
// start still fails every time.
int run_real_cmd(platform::Host* host, const std::string& interpreter, const std::string& line) {
  int result = -1;
  for (int take = 0; take < 3 && result != 0; take++)
    result = host->run_interpreter(interpreter, line);
  return result;
}

// Opened in binary, as text mode would turn the \r\n the test looks for into \n. A file that can't
// be opened gives an empty string.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostInterpreter, RunsTheCommandThroughARealCmdAndWaitsForIt) {
  platform::Host* host = platform::win32_host();
  const char* out = "host_test_out.txt";
  std::remove(out);
  // cmd.exe writes a line end where its command ends; "echo." and the
  // redirection give one line.
  EXPECT_EQ(run_real_cmd(host, system_cmd(), "/C echo hola mundo>host_test_out.txt"), 0);
  EXPECT_EQ(read_file(out), "hola mundo\r\n") << "written before run_interpreter returned";
  std::remove(out);
}

TEST(HostInterpreter, TheCommandGoesOutWithItsCharactersAsTyped) {
  // The command's typed columns come in UTF-8; a file name with a letter
  // and a sign that code page 437 lacks shows they reached cmd.exe whole.
  platform::Host* host = platform::win32_host();
  const wchar_t* name = L"caf\u00E9\u20AC.txt";
  DeleteFileW(name);
  EXPECT_EQ(run_real_cmd(host, system_cmd(), "/C echo x>caf\xC3\xA9\xE2\x82\xAC.txt"), 0);
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(name);
}

TEST(HostInterpreter, TheDefaultInterpreterIsTheSystemsCmd) {
  platform::Host* host = platform::win32_host();
  const std::string fallback = host->default_interpreter();
  const std::string tail = "\\system32\\cmd.exe";
  ASSERT_GT(fallback.size(), tail.size());
  std::string lower = fallback.substr(fallback.size() - tail.size());
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower, tail) << fallback;
  EXPECT_EQ(run_real_cmd(host, fallback, "/C exit 3"), 0) << "its exit code is not ours";
}

TEST(HostInterpreter, ARefusedStartIsIllegalFunctionCall) {
  platform::Host* host = platform::win32_host();
  EXPECT_EQ(host->run_interpreter("C:\\no\\such\\interpreter.exe", "/C echo"), 5);
  EXPECT_EQ(host->run_interpreter("C:\\windows", ""), 5) << "a directory";
}

TEST(HostPrinter, NoDefaultPrinterIsDeviceUnavailable) {
  DWORD size = 0;
  // With no buffer the call only reports the size it needs, which stays 0 when there is no default
  // printer.
  GetDefaultPrinterW(nullptr, &size);
  if (size != 0) GTEST_SKIP() << "this machine has a default printer";
  platform::Host* host = platform::win32_host();
  const uint8_t bytes[] = {'x'};
  EXPECT_EQ(host->write_printer(bytes, 1), 68);
  // Closing after the failed write is no error.
  EXPECT_EQ(host->close_printer(), 0) << "nothing was opened";
}

}  // namespace

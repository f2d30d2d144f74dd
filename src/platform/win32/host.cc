// The process on Windows: its command line (one string, as the PC handed
// it over), standard streams, environment, the printer (the default printer
// through the spooler) and the command interpreter (COMSPEC, with "/C ").
#include <windows.h>
// After windows.h, which defines its types.
#include <winspool.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/errors.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr const wchar_t* COMSPEC_NAME = L"COMSPEC";

// One character of a UTF-16 string and how many units it takes.
char32_t next_character(const std::wstring& text, size_t at, size_t& units) {
  const char32_t first = text[at];
  if (first >= 0xD800 && first < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
      text[at + 1] < 0xE000) {
    units = 2;
    return 0x10000 + ((first - 0xD800) << 10) + (text[at + 1] - 0xDC00);
  }
  units = 1;
  return first;
}

// The code page 437 columns of a wide text, and where each column's
// character starts in it.
std::string cp437_of(const std::wstring& text, std::vector<size_t>* starts = nullptr) {
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    size_t units = 1;
    const char32_t c = next_character(text, at, units);
    if (starts) starts->push_back(at);
    bytes.push_back(static_cast<char>(cp437_byte_of(c)));
    at += units;
  }
  if (starts) starts->push_back(text.size());
  return bytes;
}

std::string utf8_of(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
  }
  return bytes;
}

std::wstring wide_of_utf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
  }
  return text;
}

std::wstring wide_of_cp437(const std::string& bytes) {
  std::wstring text;
  for (char b : bytes) {
    const uint8_t byte = static_cast<uint8_t>(b);
    // Control bytes stand for themselves in a command, not for their glyphs.
    text.push_back(byte < 0x20 ? static_cast<wchar_t>(byte)
                               : static_cast<wchar_t>(cp437_code_point(byte)));
  }
  return text;
}

// What follows the program's name, split off as the C runtime does: each
// quote in the name opens or closes a quoted stretch (Z:\my" "dir\x.exe is
// one name), and the first blank or tab outside one ends it. The tail then
// starts where the runtime's second argument would.
std::wstring tail_of(const wchar_t* command_line) {
  const wchar_t* p = command_line;
  if (p == nullptr) return std::wstring();
  bool quoted = false;
  for (; *p != L'\0'; p++) {
    if (*p == L'"') {
      quoted = !quoted;
    } else if (!quoted && (*p == L' ' || *p == L'\t')) {
      break;
    }
  }
  return std::wstring(p);
}

// The functions of the spooler (winspool.drv) we use, loaded at the first
// printed byte: linked in, the spooler's library and what it needs would
// be loaded at every start, before the verdict, for a printer that is
// seldom used.
struct SpoolerApi {
  decltype(&GetDefaultPrinterW) get_default_printer;
  decltype(&OpenPrinterW) open_printer;
  decltype(&StartDocPrinterW) start_doc;
  decltype(&StartPagePrinter) start_page;
  decltype(&WritePrinter) write;
  decltype(&EndPagePrinter) end_page;
  decltype(&EndDocPrinter) end_doc;
  decltype(&ClosePrinter) close;
};

bool load_spooler_api(SpoolerApi& api) {
  HMODULE spooler = LoadLibraryW(L"winspool.drv");
  if (spooler == nullptr) return false;
  return fetch(spooler, "GetDefaultPrinterW", api.get_default_printer) &&
         fetch(spooler, "OpenPrinterW", api.open_printer) &&
         fetch(spooler, "StartDocPrinterW", api.start_doc) &&
         fetch(spooler, "StartPagePrinter", api.start_page) &&
         fetch(spooler, "WritePrinter", api.write) &&
         fetch(spooler, "EndPagePrinter", api.end_page) &&
         fetch(spooler, "EndDocPrinter", api.end_doc) && fetch(spooler, "ClosePrinter", api.close);
}

bool needs_quotes(const std::wstring& path) {
  return path.find_first_of(L" \t") != std::wstring::npos && path.front() != L'"';
}

}  // namespace

int device_error_of_win32(DWORD error) {
  switch (error) {
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return DEVICE_UNAVAILABLE;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return PERMISSION_DENIED;
    default:
      return DEVICE_IO_ERROR;
  }
}

int launch_error_of_win32(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? OUT_OF_MEMORY
                                                                        : ILLEGAL_FUNCTION_CALL;
}

std::string command_line_text_of(const wchar_t* command_line) {
  return utf8_of(tail_of(command_line));
}

TypedCharacters typed_tail_of(const wchar_t* command_line) {
  return read_typed_characters(utf8_of(tail_of(command_line)), MAX_TAIL_BYTES, nullptr);
}

std::string command_tail_of(const wchar_t* command_line) {
  return typed_tail_of(command_line).cp437;
}

std::wstring interpreter_command_line_of(const std::wstring& interpreter,
                                         const std::wstring& arguments) {
  std::wstring line = needs_quotes(interpreter) ? L"\"" + interpreter + L"\"" : interpreter;
  if (!arguments.empty()) line += L" " + arguments;
  return line;
}

namespace {

class Win32Host : public Host {
 public:
  void set_command_line(const wchar_t* command_line) {
    // Each column as typed, in UTF-8: the command is launched with the
    // characters code page 437 lacks, too.
    TypedCharacters characters = typed_tail_of(command_line);
    tail_ = std::move(characters.cp437);
    typed_ = std::move(characters.typed);
  }

  std::string command_tail() override { return tail_; }
  std::vector<std::string> typed_columns() override { return typed_; }
  bool stdout_is_console() override { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }
  bool stdin_is_console() override { return is_console(GetStdHandle(STD_INPUT_HANDLE)); }

  int write_stdout(const uint8_t* bytes, size_t count) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || count == 0) return 0;
    if (is_console(out)) {
      // Only the bell comes here while the screen is the console; processed
      // output sounds it and does not move the cursor.
      const std::wstring text = wide_of_cp437(std::string(bytes, bytes + count));
      DWORD written = 0;
      WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      return 0;
    }
    // The stream route's code page 437 bytes, unconverted.
    while (count > 0) {
      DWORD written = 0;
      const DWORD chunk = count > 0x10000000 ? 0x10000000 : static_cast<DWORD>(count);
      if (!WriteFile(out, bytes, chunk, &written, nullptr) || written == 0) {
        const DWORD error =
            written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
        // Files and pipes are not devices: a failed write to them is not an
        // error of the run.
        if (GetFileType(out) != FILE_TYPE_CHAR) return 0;
        return device_error_of_win32(error);
      }
      bytes += written;
      count -= written;
    }
    return 0;
  }

  int write_printer(const uint8_t* bytes, size_t count) override {
    if (count == 0) return 0;
    if (printer_ == nullptr) {
      const int error = open_printer();
      if (error != 0) return error;
    }
    DWORD written = 0;
    if (!spooler_.write(printer_, const_cast<uint8_t*>(bytes), static_cast<DWORD>(count),
                        &written) ||
        written != count) {
      return DEVICE_IO_ERROR;
    }
    return 0;
  }

  int close_printer() override {
    if (printer_ == nullptr) return 0;
    // The spooler takes the job at its end: a job it refuses to finish is
    // a printer that failed.
    const bool taken = spooler_.end_page(printer_) && spooler_.end_doc(printer_);
    spooler_.close(printer_);
    printer_ = nullptr;
    return taken ? 0 : DEVICE_IO_ERROR;
  }

  std::vector<std::string> environment() override {
    std::vector<std::string> strings;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return strings;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      strings.push_back(cp437_of(entry));
    }
    FreeEnvironmentStringsW(block);
    return strings;
  }

  std::string default_interpreter() override { return cp437_of(system_interpreter()); }

  int run_interpreter(const std::string& interpreter, const std::string& command_line) override {
    const std::wstring program = wide_interpreter(interpreter);
    std::wstring arguments;
    if (!command_line.empty()) {
      // The prefix and the command's typed columns, in UTF-8.
      arguments = wide_of_utf8(command_line);
    }
    std::wstring line = interpreter_command_line_of(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The interpreter's path exactly as it stands, with no search; the
    // standard handles and the console are the command's.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return launch_error_of_win32(GetLastError());
    }
    CloseHandle(process.hThread);
    // The command's exit code is not the run's business.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return 0;
  }

  // The offset of the address in the program's image, as its high and low
  // 16 bits: `addr2line -e horalux.exe` takes it added to the image base.
  std::string code_location(const void* return_address) override {
    uintptr_t offset = reinterpret_cast<uintptr_t>(return_address);
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(return_address), &module) &&
        module != nullptr) {
      offset -= reinterpret_cast<uintptr_t>(module);
    }
    return code_location_text(offset);
  }

 private:
  static std::wstring system_interpreter() {
    wchar_t root[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    std::wstring dir = n > 0 && n < MAX_PATH ? std::wstring(root, n) : std::wstring(L"C:\\Windows");
    return dir + L"\\System32\\cmd.exe";
  }

  // The interpreter as the environment spells it: the run knows COMSPEC
  // in code page 437, which may have lost characters.
  static std::wstring wide_interpreter(const std::string& interpreter) {
    const DWORD n = GetEnvironmentVariableW(COMSPEC_NAME, nullptr, 0);
    if (n > 0) {
      std::wstring value(n, L'\0');
      value.resize(GetEnvironmentVariableW(COMSPEC_NAME, value.data(), n));
      if (cp437_of(value) == interpreter) return value;
    }
    const std::wstring fallback = system_interpreter();
    if (cp437_of(fallback) == interpreter) return fallback;
    return wide_of_cp437(interpreter);
  }

  int open_printer() {
    if (!spooler_loaded_) {
      spooler_loaded_ = true;
      spooler_ok_ = load_spooler_api(spooler_);
    }
    // No spooler at all is no printer.
    if (!spooler_ok_) return DEVICE_UNAVAILABLE;
    DWORD size = 0;
    spooler_.get_default_printer(nullptr, &size);
    if (size == 0) return DEVICE_UNAVAILABLE;
    std::wstring name(size, L'\0');
    if (!spooler_.get_default_printer(name.data(), &size)) return DEVICE_UNAVAILABLE;
    name.resize(std::wcslen(name.c_str()));
    HANDLE printer = nullptr;
    if (!spooler_.open_printer(name.data(), &printer, nullptr)) return DEVICE_UNAVAILABLE;
    // The echoed bytes go to the printer as they stand: RAW, no driver in
    // between.
    DOC_INFO_1W document{};
    wchar_t title[] = L"HORALUX";
    wchar_t datatype[] = L"RAW";
    document.pDocName = title;
    document.pDatatype = datatype;
    if (spooler_.start_doc(printer, 1, reinterpret_cast<LPBYTE>(&document)) == 0) {
      spooler_.close(printer);
      return DEVICE_IO_ERROR;
    }
    spooler_.start_page(printer);
    printer_ = printer;
    return 0;
  }

  std::string tail_;
  std::vector<std::string> typed_;  // each column of tail_ as typed, in UTF-8
  HANDLE printer_ = nullptr;
  SpoolerApi spooler_{};
  bool spooler_loaded_ = false;
  bool spooler_ok_ = false;
};

}  // namespace

Host* win32_host() {
  static Win32Host host;
  host.set_command_line(GetCommandLineW());
  return &host;
}

}  // namespace platform

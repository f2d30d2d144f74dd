// The error numbers of the run and their messages: the services of the
// machine return them, the rest of the program raises them, and the error
// report prints the message. One table for every platform.
#pragma once

namespace platform {

constexpr int ILLEGAL_FUNCTION_CALL = 5;
constexpr int NUMBER_OVERFLOW = 6;
constexpr int OUT_OF_MEMORY = 7;
constexpr int TYPE_MISMATCH = 13;
// No service of the POSIX machine returns 24, 25, 27, 71 or 72: a printer is
// a pipe to the spooler, with no timeout and no paper to run out of, and
// the run reads and writes no disk. The table names them all the same, so
// that a platform that meets them reports them by their message.
constexpr int DEVICE_TIMEOUT = 24;
constexpr int DEVICE_FAULT = 25;
constexpr int OUT_OF_PAPER = 27;
constexpr int DEVICE_IO_ERROR = 57;
constexpr int DEVICE_UNAVAILABLE = 68;
constexpr int PERMISSION_DENIED = 70;
constexpr int DISK_NOT_READY = 71;
constexpr int DISK_MEDIA_ERROR = 72;

// The message of an error number, "Unprintable error" for a number not in
// the table.
const char* error_message(int number);

}  // namespace platform

// The error numbers of the run and their messages: the services of the
// machine return them, the rest of the program raises them, and the error
// report prints the message. One table for every platform.
#pragma once

namespace platform {

constexpr int ILLEGAL_FUNCTION_CALL = 5;
constexpr int NUMBER_OVERFLOW = 6;
constexpr int OUT_OF_MEMORY = 7;
constexpr int TYPE_MISMATCH = 13;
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

// How the POSIX host turns a failing system call into the program's error
// numbers. Private to src/platform and its tests.
#pragma once

namespace platform {

// A failed write to a device: DEVICE_IO_ERROR, DEVICE_UNAVAILABLE or
// PERMISSION_DENIED.
int device_error_of_errno(int error_number);
// A refused start of the command interpreter: OUT_OF_MEMORY for lack of
// memory or processes, ILLEGAL_FUNCTION_CALL for anything else.
int launch_error_of_errno(int error_number);

}  // namespace platform

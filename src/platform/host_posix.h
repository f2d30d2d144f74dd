// How the POSIX host turns a failing system call into the program's error
// numbers. Private to src/platform and its tests.
#pragma once

namespace platform {

// A failed write to a device: 57 "Device I/O error", 68 "Device
// unavailable" or 70 "Permission denied".
int device_error_of_errno(int error_number);
// A refused start of the command interpreter: 7 "Out of memory" for lack of
// memory or processes, 5 "Illegal function call" for anything else.
int launch_error_of_errno(int error_number);

}  // namespace platform

/*
 * Looks up the message text of an error number in a fixed table, with one fallback text for the
 * rest.
 */
#include "platform/errors.h"

#include <cstdint>

namespace platform {

namespace {

struct ErrorMessage {
  // A byte holds the table's numbers, 5 to 72; a constant above 255 would not compile in these
  // braces.
  uint8_t number;
  const char* message;
};

// The errors this program can meet. Any other number is reported as
// "Unprintable error".
constexpr ErrorMessage ERROR_MESSAGES[] = {
    {ILLEGAL_FUNCTION_CALL, "Illegal function call"},
    {NUMBER_OVERFLOW, "Overflow"},
    {OUT_OF_MEMORY, "Out of memory"},
    {TYPE_MISMATCH, "Type mismatch"},
    {DEVICE_TIMEOUT, "Device timeout"},
    {DEVICE_FAULT, "Device fault"},
    {OUT_OF_PAPER, "Out of paper"},
    {DEVICE_IO_ERROR, "Device I/O error"},
    {DEVICE_UNAVAILABLE, "Device unavailable"},
    {PERMISSION_DENIED, "Permission denied"},
    {DISK_NOT_READY, "Disk not ready"},
    {DISK_MEDIA_ERROR, "Disk-media error"},
};
constexpr const char* UNPRINTABLE_ERROR = "Unprintable error";

}  // namespace

const char* error_message(int number) {
  for (const ErrorMessage& e : ERROR_MESSAGES) {
    // The byte is widened to int for the comparison, so 261 does not match 5.
    if (e.number == number) return e.message;
  }
  // Like the table's messages, a string literal: callers must not free it.
  return UNPRINTABLE_ERROR;
}

}  // namespace platform

// The schedule as the command line gives it: the normalised command tail and
// the three fields cut from it by column, and the reading of a time text as
// seconds since midnight. Texts are code page 437 byte strings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

struct ScheduleFields {
  Text start_text;    // columns 1 to 8
  Text end_text;      // columns 10 to 17
  Text program_text;  // columns 19 to 30, upper-cased
};

// The longest command tail, as the host gives it.
using platform::MAX_TAIL_BYTES;

// The normalised tail of a raw command tail: leading blanks skipped, cut at
// the first CR or NUL, a to z upper-cased. fold_case false keeps the letters
// as typed (the command that is launched).
Text normalise_tail(const std::string& raw_tail, bool fold_case = true);
// What was typed for columns start to start + length - 1 of the normalised
// tail of raw_tail: typed holds the bytes typed for each byte of raw_tail
// (where it has none, the byte stands for itself).
std::string typed_text_of_columns(const std::string& raw_tail,
                                  const std::vector<std::string>& typed, size_t start,
                                  size_t length);

// Text cutting; a negative count or length, or a start below 1, raises
// error 5.
Text leftmost(const Text& s, int16_t n);
Text middle(const Text& s, int16_t start, int16_t length);
Text rightmost(const Text& s, int16_t n);

// The fields of a normalised tail, with the run's check points.
ScheduleFields cut_fields(const Text& tail);

// A number read from the front of a text, or the error number that reading
// it raises (6 "Overflow", 13 "Type mismatch"); error 0 when it is read.
struct NumberReading {
  double value;
  int error;
};
// read_number without raising: what the reading gives, error included.
NumberReading scan_number(const Text& text);

// The number a text begins with, 0 when there is none. Raises 13 "Type
// mismatch" for a type character the number does not fit, 6 "Overflow" for
// a magnitude beyond double precision.
double read_number(const Text& text);

// The hours, minutes and seconds pieces of a time text, in this order.
std::array<Text, 3> time_pieces(const Text& time_text);
// (hours * 3600 + minutes * 60) + seconds in double, rounded to single.
float sum_of_pieces(double hours, double minutes, double seconds);

// hours * 3600 + minutes * 60 + seconds of a time text, in single precision,
// with the run's check points before each piece and before the sum.
float seconds_of_day(const Text& time_text);

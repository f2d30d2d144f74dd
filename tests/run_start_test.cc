// The run start: the clock readings, the half-day scale, the window test and
// the verdict.
#include "schedule/run_start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "horalux.h"
#include "launch/run_end.h"
#include "memory/memory_machine.h"
#include "memory/running_machine.h"
#include "screen/text_console.h"

namespace {

using memory::RunningMachine;

// True when f is the single-precision value nearest to n / 100, ties to even,
// decided on whole numbers alone.
bool is_nearest_single(int64_t n, float f) {
  // Zero has no mantissa to compare, so it is settled here: positive zero alone passes, and
  // negative zero is refused by its sign bit.
  if (n == 0) return f == 0.0f && !std::signbit(f);
  // Written as a negated comparison so that a NaN is refused along with zero and negative values.
  if (!(f > 0.0f)) return false;
  int e = 0;
  const float fraction = std::frexp(f, &e);  // f = fraction * 2^e, fraction in [0.5, 1)
  // The fraction times 2^24 is a whole number from 2^23 up to but not including 2^24, the 24
  // significant bits of a normal single, so the cast loses nothing.
  const int64_t mantissa = static_cast<int64_t>(std::ldexp(fraction, 24));  // f = M * 2^(e-24)
  // In units of 2^(e-26), f is 4M, the midpoint to the next single 4M + 2, and
  // the one to the previous single 4M - 2, or 4M - 1 at the bottom of a binade.
  const int scale = 26 - e;
  // This keeps the shift below from being negative or huge. Correct values stay well inside it:
  // 0.01 has e = -6 and shifts by 32, while 86399.99 has e = 17 and shifts by 9.
  if (scale < 0 || scale > 40) return false;
  // Multiplying both sides by 100 avoids a division that would round. For n = 1 and f = 0.01f, M
  // is 10737418 and this is 2^32 = 4294967296, which lies between the bounds 4294967000 and
  // 4294967400, so f passes.
  const int64_t exact_times_100 = n << scale;  // n / 100 in those units, times 100
  const int64_t upper = 100 * (4 * mantissa + 2);
  // M = 2^23 is the smallest mantissa of its binade. The single below it is only half a step away,
  // so the midpoint is one unit down instead of two.
  const int64_t lower = 100 * (4 * mantissa - (mantissa == (int64_t{1} << 23) ? 1 : 2));
  if (exact_times_100 > upper || exact_times_100 < lower) return false;
  const bool tie = exact_times_100 == upper || exact_times_100 == lower;
  // A value exactly on a midpoint belongs to the neighbour with the even mantissa. For the n used
  // below no tie comes up: n / 100 can only sit on a binary midpoint when it is a whole number of
  // quarters, and a single holds those exactly at this size.
  return !tie || mantissa % 2 == 0;
}

// Walks all 8,640,000 hundredths of a day on one machine, setting its clock and then asking for
// the time once as a number and once as text. The expected values come from integer arithmetic, so
// no rounding in the test can hide a rounding error in the code under test.
TEST(RunStart, EveryHundredthOfTheDayReadsAsTheNearestSingleAndSecond) {
  RunningMachine run;
  constexpr int64_t HUNDREDTHS_PER_DAY = 8'640'000;
  int wrong_seconds = 0, wrong_texts = 0;
  for (int64_t n = 0; n < HUNDREDTHS_PER_DAY; n++) {
    // An hour is 360,000 hundredths and a minute 6,000. For n = 4,529,650 this gives 12:34:56 and
    // 50 hundredths.
    const int hours = static_cast<int>(n / 360000), minutes = static_cast<int>(n / 6000 % 60);
    const int seconds = static_cast<int>(n / 100 % 60), hundredths = static_cast<int>(n % 100);
    run.m.clock.set_time(hours, minutes, seconds, hundredths);
    const float value = time_of_day();
    // The counter moves only when the value is wrong, because && stops first otherwise. It goes on
    // counting past five, so the log stays short while the final check still sees the full number.
    if (!is_nearest_single(n, value) && wrong_seconds++ < 5) {
      ADD_FAILURE() << "time_of_day at " << n << " hundredths gives " << value;
    }
    // Adding 50 rounds half a second up. From n = 8,639,950 on, the quotient is 86400 and the
    // remainder makes it 0, so the last half second of the day is expected to read 00:00:00.
    const int64_t rounded = (n + 50) / 100 % 86400;  // whole seconds, midnight wrapping
    // For rounded = 45297 the digits come out as 1, 2, 3, 4, 5, 7, which is 12:34:57. The tens of
    // minutes need % 6 because there are six ten-minute steps in an hour.
    const int digits[6] = {
        static_cast<int>(rounded / 36000),   static_cast<int>(rounded / 3600 % 10),
        static_cast<int>(rounded / 600 % 6), static_cast<int>(rounded / 60 % 10),
        static_cast<int>(rounded % 60 / 10), static_cast<int>(rounded % 10)};
    // There is no terminating zero in this array, so the length 8 has to be passed wherever it is
    // turned into a Text.
    const char expected[8] = {
        static_cast<char>('0' + digits[0]), static_cast<char>('0' + digits[1]), ':',
        static_cast<char>('0' + digits[2]), static_cast<char>('0' + digits[3]), ':',
        static_cast<char>('0' + digits[4]), static_cast<char>('0' + digits[5])};
    const Text text = clock_text();
    if (text != Text(expected, 8) && wrong_texts++ < 5) {
      ADD_FAILURE() << "clock_text at " << n << " hundredths gives " << text;
    }
  }
  EXPECT_EQ(wrong_seconds, 0);
  EXPECT_EQ(wrong_texts, 0);
  // One reading of the clock for each call.
  EXPECT_EQ(run.m.clock.readings, 2 * HUNDREDTHS_PER_DAY);
}

// Pairs the two views of one reading: the text is rounded to whole seconds and may carry into
// minutes, hours or the next day, while the number keeps its hundredths. 23:59:59.99 is therefore
// 00:00:00 as text but 86399.99 as seconds.
TEST(RunStart, ClockTextRoundsToTheNearestSecond) {
  struct Case {
    platform::ClockReading reading;
    const char* text;
    float seconds;
  } cases[] = {
      {{23, 59, 59, 99}, "00:00:00", 86399.99f}, {{12, 34, 56, 49}, "12:34:56", 45296.49f},
      {{12, 34, 56, 50}, "12:34:57", 45296.5f},  {{9, 59, 59, 50}, "10:00:00", 35999.5f},
      {{0, 0, 0, 0}, "00:00:00", 0.0f},          {{12, 0, 0, 0}, "12:00:00", 43200.0f},
      {{9, 6, 8, 1}, "09:06:08", 32768.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clock_text_of_reading(c.reading), c.text);
    // An exact comparison on purpose: the literal is the single nearest to the decimal, and the
    // function must produce that same single.
    EXPECT_EQ(seconds_of_reading(c.reading), c.seconds);
  }
}

// Values above 43200 become 43200 minus the value, so the afternoon turns negative: 86400 gives
// -43200. Noon itself and anything lower, negatives included, come back unchanged. Singles near
// noon are 1/256 apart, so 43200.0039f is the very next one above it and must already fold.
TEST(RunStart, FoldPassesNoonAndEverythingBelowIt) {
  struct Case {
    float v, folded;
  } cases[] = {
      {43200.0f, 43200.0f},
      {43200.0039f, 43200.0f - 43200.0039f},
      {86400.0f, -43200.0f},
      {0.0f, 0.0f},
      {-50000.0f, -50000.0f},
      {359999.0f, 43200.0f - 359999.0f},
      {86399.99f, 43200.0f - 86399.99f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_half_day(c.v), c.folded) << c.v;
  }
}

// Runs the whole decision from typed bounds to verdict. For 13:00:00 to 17:00:00 the bounds fold
// to -3600 and -18000, and magnitudes are compared, so both 13:00:01 (-3601) and 01:00:01 (3601)
// are inside. For 09:00:00 to 17:00:00 the magnitudes are 32400 and 18000, start above end, so the
// plain times of day decide and 05:00:00 is outside.
TEST(RunStart, WindowsOnTheHalfDayScale) {
  struct Case {
    const char* start;
    const char* end;
    platform::ClockReading now;
    bool inside;
  } cases[] = {
      // Inside strictly between the bounds, and again twelve hours later.
      {"08:00:00", "11:00:00", {8, 0, 0, 0}, false},
      {"08:00:00", "11:00:00", {8, 0, 0, 1}, true},
      {"08:00:00", "11:00:00", {10, 59, 59, 99}, true},
      {"08:00:00", "11:00:00", {11, 0, 0, 0}, false},
      {"08:00:00", "11:00:00", {20, 0, 0, 0}, false},
      {"08:00:00", "11:00:00", {20, 0, 0, 1}, true},
      {"08:00:00", "11:00:00", {22, 59, 59, 0}, true},
      {"08:00:00", "11:00:00", {23, 0, 0, 0}, false},
      {"08:00:00", "11:00:00", {7, 59, 59, 99}, false},
      {"08:00:00", "11:00:00", {12, 0, 0, 0}, false},
      // An afternoon window folds to the small hours as well.
      {"13:00:00", "17:00:00", {13, 0, 0, 0}, false},
      {"13:00:00", "17:00:00", {13, 0, 1, 0}, true},
      {"13:00:00", "17:00:00", {16, 59, 59, 99}, true},
      {"13:00:00", "17:00:00", {17, 0, 0, 0}, false},
      {"13:00:00", "17:00:00", {1, 0, 1, 0}, true},
      {"13:00:00", "17:00:00", {4, 59, 59, 0}, true},
      {"13:00:00", "17:00:00", {5, 0, 0, 0}, false},
      {"13:00:00", "17:00:00", {0, 59, 59, 0}, false},
      {"13:00:00", "17:00:00", {9, 0, 0, 0}, false},
      // A window the dial never opens (a start at noon, or a start at or
      // above the end on the dial) is read on the 24-hour clock instead.
      {"12:00:00", "23:59:59", {0, 0, 0, 1}, false},
      {"12:00:00", "23:59:59", {11, 59, 59, 99}, false},
      {"12:00:00", "23:59:59", {12, 0, 0, 0}, false},
      {"12:00:00", "23:59:59", {12, 0, 0, 1}, true},
      {"12:00:00", "23:59:59", {23, 59, 58, 99}, true},
      {"12:00:00", "23:59:59", {23, 59, 59, 0}, false},
      {"12:00:00", "14:00:00", {13, 0, 0, 0}, true},
      {"12:00:00", "14:00:00", {13, 59, 59, 99}, true},
      {"12:00:00", "14:00:00", {14, 0, 0, 0}, false},
      {"12:00:00", "14:00:00", {1, 0, 0, 0}, false},
      {"12:00:00", "00:00:00", {6, 0, 0, 0}, false},
      {"12:00:00", "00:00:00", {12, 0, 0, 1}, true},
      {"12:00:00", "00:00:00", {23, 59, 59, 99}, true},
      {"09:00:00", "17:00:00", {9, 0, 0, 0}, false},
      {"09:00:00", "17:00:00", {9, 0, 0, 1}, true},
      {"09:00:00", "17:00:00", {13, 0, 0, 0}, true},
      {"09:00:00", "17:00:00", {16, 59, 59, 99}, true},
      {"09:00:00", "17:00:00", {17, 0, 0, 0}, false},
      {"09:00:00", "17:00:00", {5, 0, 0, 0}, false},
      {"09:00:00", "17:00:00", {21, 0, 0, 0}, false},
      {"08:00:00", "18:00:00", {8, 0, 0, 0}, false},
      {"08:00:00", "18:00:00", {9, 0, 0, 0}, true},
      {"08:00:00", "18:00:00", {17, 0, 0, 0}, true},
      {"08:00:00", "18:00:00", {18, 0, 0, 0}, false},
      {"08:00:00", "18:00:00", {20, 0, 0, 1}, false},
      // Crossing midnight: from the start to midnight, and on from midnight
      // to the end.
      {"23:00:00", "07:00:00", {23, 0, 0, 0}, false},
      {"23:00:00", "07:00:00", {23, 0, 0, 1}, true},
      {"23:00:00", "07:00:00", {23, 30, 0, 0}, true},
      {"23:00:00", "07:00:00", {0, 0, 0, 0}, true},
      {"23:00:00", "07:00:00", {0, 0, 1, 0}, true},
      {"23:00:00", "07:00:00", {3, 0, 0, 0}, true},
      {"23:00:00", "07:00:00", {6, 59, 59, 99}, true},
      {"23:00:00", "07:00:00", {7, 0, 0, 0}, false},
      {"23:00:00", "07:00:00", {11, 0, 0, 1}, false},
      {"23:00:00", "07:00:00", {12, 0, 0, 0}, false},
      {"23:00:00", "07:00:00", {22, 59, 59, 99}, false},
      {"22:00:00", "06:00:00", {5, 59, 0, 0}, true},
      {"22:00:00", "06:00:00", {6, 0, 0, 0}, false},
      {"22:00:00", "06:00:00", {10, 0, 0, 1}, false},
      {"22:00:00", "06:00:00", {22, 0, 0, 0}, false},
      {"22:00:00", "06:00:00", {22, 0, 1, 0}, true},
      {"12:00:00", "11:00:00", {12, 0, 0, 0}, false},
      {"12:00:00", "11:00:00", {12, 0, 0, 1}, true},
      {"12:00:00", "11:00:00", {10, 59, 59, 99}, true},
      {"12:00:00", "11:00:00", {11, 0, 0, 0}, false},
      {"12:00:00", "11:00:00", {11, 30, 0, 0}, false},
      // Equal bounds never open, on either reading.
      {"07:00:00", "07:00:00", {7, 0, 0, 0}, false},
      {"07:00:00", "07:00:00", {19, 0, 0, 0}, false},
      {"00:00:00", "00:00:00", {0, 0, 0, 0}, false},
      {"00:00:00", "00:00:00", {12, 0, 0, 1}, false},
      // A negative end lies below every time of day on the 24-hour clock.
      {"05:00:00", "-1:00:00", {4, 0, 0, 0}, false},
      {"05:00:00", "-1:00:00", {6, 0, 0, 0}, true},
      // Negative times are never folded; their magnitude counts.
      {"-1:00:00", "05:00:00", {2, 0, 0, 0}, true},
      {"-1:00:00", "05:00:00", {14, 0, 0, 0}, true},
      {"-1:00:00", "05:00:00", {0, 30, 0, 0}, false},
      {"01:00:00", "-5:00:00", {3, 0, 0, 0}, true},
      // An end of 24 hours folds to -12 hours: noon itself is outside.
      {"06:00:00", "24:00:00", {11, 59, 59, 99}, true},
      {"06:00:00", "24:00:00", {12, 0, 0, 0}, false},
      {"06:00:00", "24:00:00", {18, 0, 0, 1}, true},
      {"06:00:00", "24:00:00", {23, 59, 59, 99}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " to " + c.end + " at " + clock_text_of_reading(c.now) +
                 "." + std::to_string(c.now.hundredths));
    // A new machine for each case starts the count of clock readings afresh. Arguments and clock
    // must both be set before decide_run, which takes its input from them.
    RunningMachine run;
    run.m.host.set_arguments({c.start, c.end, "go"});
    run.m.clock.set_time(c.now.hours, c.now.minutes, c.now.seconds, c.now.hundredths);
    RunValues values = decide_run();
    EXPECT_EQ(values.inside, c.inside);
    // The stored verdict and a fresh window_open on the returned values must agree; otherwise two
    // tests of the same run could give different answers.
    EXPECT_EQ(values.inside, window_open(values));
    EXPECT_EQ(run.m.clock.readings, 2);
  }
}

// The magnitudes of all three numbers are compared, both bounds strictly, so signs do not matter:
// now = -5 is inside 4 to 6, and 5 is inside -4 to -6. A start above the end stays closed here,
// since this function does not wrap round. The nextafter row shows that the smallest possible step
// past the start is enough.
TEST(RunStart, BoundsAreExclusiveOnTheStoredValues) {
  struct Case {
    float now, start, end;
    bool inside;
  } cases[] = {
      {5.0f, 4.0f, 6.0f, true},   {4.0f, 4.0f, 6.0f, false},
      {6.0f, 4.0f, 6.0f, false},  {-5.0f, 4.0f, 6.0f, true},
      {5.0f, -4.0f, -6.0f, true}, {5.0f, 6.0f, 4.0f, false},
      {0.0f, -0.0f, 1.0f, false}, {std::nextafter(4.0f, 5.0f), 4.0f, 6.0f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_window(c.now, c.start, c.end), c.inside)
        << c.now << " " << c.start << " " << c.end;
  }
}

// The dial serves only when the start's magnitude is below both the end's and 43200. The row
// starting at 43200 has a larger end and still fails, because no folded time of day has a
// magnitude above noon's. The row -39600 to 25200 is 23:00:00 to 07:00:00 after folding, which is
// why such a night is left to the 24-hour clock.
TEST(RunStart, TheDialKeepsTheWindowsItCanOpen) {
  struct Case {
    float start, end;
    bool dial;
  } cases[] = {
      {28800.0f, 39600.0f, true},
      {-3600.0f, -18000.0f, true},
      {0.0f, 43200.0f, true},
      {21600.0f, -43200.0f, true},
      {39600.0f, 39600.0f, false},
      {-39600.0f, 25200.0f, false},
      {43200.0f, 43200.00390625f, false},
      {32400.0f, -18000.0f, false},
      {-1.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dial_can_open(c.start, c.end), c.dial) << c.start << " " << c.end;
  }
}

// With the start below the end, now must lie strictly between them. With the start above the end,
// it must be after the start or before the end, so for 6 to 4 both 7 and 3 are inside and 5 is
// not. Equal bounds stay closed. In the last row an end of 0 admits nothing before it, so midnight
// itself is outside a window from noon to midnight.
TEST(RunStart, TheTwentyFourHourClockCrossesMidnight) {
  struct Case {
    float now, start, end;
    bool inside;
  } cases[] = {
      {5.0f, 4.0f, 6.0f, true},  {4.0f, 4.0f, 6.0f, false}, {6.0f, 4.0f, 6.0f, false},
      {7.0f, 6.0f, 4.0f, true},  {3.0f, 6.0f, 4.0f, true},  {5.0f, 6.0f, 4.0f, false},
      {6.0f, 6.0f, 4.0f, false}, {4.0f, 6.0f, 4.0f, false}, {4.0f, 4.0f, 4.0f, false},
      {5.0f, 4.0f, 4.0f, false}, {3.0f, 4.0f, 4.0f, false}, {0.0f, 43200.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_day_window(c.now, c.start, c.end), c.inside)
        << c.now << " " << c.start << " " << c.end;
  }
}

// decide_run reads the clock twice: the first reading settles whether to fold, and the second
// supplies the value. If noon falls between them, 43200.01 stays unfolded and lies outside. If
// midnight does, 0.01 is folded to 43199.99 and lies inside.
TEST(RunStart, TheSecondReadingGivesTheValueTheFirstTheHalf) {
  struct Case {
    const char* what;
    platform::ClockReading first, second;
    float now_seconds;
    bool inside;  // in the window 00:00:00 to 12:00:00
  } cases[] = {
      {"noon passes", {11, 59, 59, 99}, {12, 0, 0, 1}, 43200.01f, false},
      {"noon is not after noon", {12, 0, 0, 0}, {12, 0, 0, 1}, 43200.01f, false},
      {"just after noon", {12, 0, 0, 1}, {12, 0, 0, 2}, 43200.0f - 43200.02f, true},
      {"midnight passes", {23, 59, 59, 99}, {0, 0, 0, 1}, 43200.0f - 0.01f, true},
      {"morning", {9, 0, 0, 0}, {9, 0, 0, 0}, 32400.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningMachine run;
    run.m.host.set_arguments({"00:00:00", "12:00:00", "go"});
    // The two readings are handed out in this order, so a change in the order or number of clock
    // calls in decide_run shows up here.
    run.m.clock.scripted = {c.first, c.second};
    RunValues values = decide_run();
    EXPECT_EQ(values.now_seconds, c.now_seconds);
    // The time of day for the 24-hour clock is the second reading without any fold, even where
    // now_seconds has been folded.
    EXPECT_EQ(values.now_of_day, seconds_of_reading(c.second));
    EXPECT_EQ(values.inside, c.inside);
    EXPECT_EQ(run.m.clock.readings, 2);
  }
}

// The command is taken from columns 19 to 30 of the joined line, twelve characters. "Tools/Bbs.sh"
// fills them exactly, so the "-X" after it is cut from both texts.
TEST(RunStart, TheLaunchedCommandKeepsItsLetters) {
  RunningMachine run;
  run.m.host.set_arguments({"08:00:00", "11:00:00", "Tools/Bbs.sh", "-X"});
  RunValues values = decide_run();
  EXPECT_EQ(values.fields.program_text, "TOOLS/BBS.SH");
  EXPECT_EQ(values.typed_program_text, "Tools/Bbs.sh");
  EXPECT_EQ(values.start_seconds, 28800.0f);
  EXPECT_EQ(values.end_seconds, 39600.0f);
}

// Columns are counted in characters, although a typed name may use two or three bytes for one. In
// program_text each character is one byte, a character with no such byte becomes '?', and only
// ASCII letters are raised to capitals. Some literals are split after an escape because a
// following letter such as 'a' would be read as another hex digit.
TEST(RunStart, NamesOutsideAsciiAreOneColumnACharacter) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    Text program_text;
    Text typed_program_text;
  } cases[] = {
      {"n with tilde", {"08:00:00", "11:00:00", "a\xc3\xb1o.sh"}, "A\xa4O.SH", "a\xc3\xb1o.sh"},
      {"e acute", {"08:00:00", "11:00:00", "caf\xc3\xa9.sh"}, "CAF\x82.SH", "caf\xc3\xa9.sh"},
      {"euro sign",
       {"08:00:00", "11:00:00", "\xe2\x82\xac.sh", "x"},
       "?.SH X",
       "\xe2\x82\xac.sh x"},
      {"a name before the command shifts nothing",
       {"08:00:00", "11:00:00", "ni\xc3\xb1o", "-\xc3\xa9"},
       "NI\xa4O -\x82",
       "ni\xc3\xb1o -\xc3\xa9"},
      {"the cut at column 30 falls inside the name",
       {"08:00:00", "11:00:00",
        "pi\xc3\xb1"
        "ata_\xe2\x82\xac\xc3\xa9\xc3\xb1\xc3\xa9\xc3\xb1\xc3\xa9.sh"},
       "PI\xa4"
       "ATA_?\x82\xa4\x82\xa4",
       "pi\xc3\xb1"
       "ata_\xe2\x82\xac\xc3\xa9\xc3\xb1\xc3\xa9\xc3\xb1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningMachine run;
    run.m.host.set_arguments(c.words);
    const RunValues values = decide_run();
    EXPECT_EQ(values.fields.program_text, c.program_text);
    EXPECT_EQ(values.typed_program_text, c.typed_program_text);
  }
}

// Column 1 is the first character after the leading spaces, here the 'a' at index 2, and the text
// ends at the carriage return. Five columns remain: asking for three from column 5 gives only "d",
// and starting at column 6 or beyond gives an empty string.
TEST(RunStart, TypedColumnsFollowTheNormalForm) {
  // The bytes typed for each byte of the raw tail, as a host gives them.
  const std::string raw =
      "  ab\xa4"
      "cd\r ef";
  // One entry for each raw byte, eleven in both. The single raw byte \xa4 pairs with two typed
  // bytes, so the lists must stay in step by index, not by length in bytes.
  const std::vector<std::string> typed = {" ", " ",  "a", "b", "\xc3\xb1", "c",
                                          "d", "\r", " ", "e", "f"};
  struct Case {
    size_t start, length;
    std::string bytes;
  } cases[] = {
      {1, 12,
       "ab\xc3\xb1"
       "cd"},
      {3, 1, "\xc3\xb1"},
      {3, 2,
       "\xc3\xb1"
       "c"},
      {5, 3, "d"},
      {6, 3, ""},
      {19, 12, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typed_text_of_columns(raw, typed, c.start, c.length), c.bytes)
        << c.start << ", " << c.length;
  }
  // Without typed bytes each byte stands for itself.
  EXPECT_EQ(typed_text_of_columns(raw, {}, 2, 3),
            "b\xa4"
            "c");
}

// Runs the whole program with the command line given as a single argument. Bounds that cannot be
// read as numbers end in a type mismatch, yet the program still returns 0, as it does for both
// verdicts.
TEST(RunStart, TheVerdictWordIsTheFirstOutput) {
  struct Case {
    const char* typed;
    platform::ClockReading now;
    const char* first_output;
  } cases[] = {
      {"08:00:00 11:00:00 go", {9, 0, 0, 0}, "ejecutese!"},
      {"08:00:00 11:00:00 go", {12, 0, 0, 0}, "FUERA DE HORA"},
      {"23:00:00 07:00:00 go", {3, 0, 0, 0}, "ejecutese!"},
      {"23:00:00 07:00:00 go", {12, 0, 0, 0}, "FUERA DE HORA"},
      {"%8:00:00 11:00:00 go", {9, 0, 0, 0}, "\r\nType mismatch"},
      // An end of one o'clock: the night from 08:00 on to 01:00.
      {"08:00:00 1&:00:00 go", {9, 0, 0, 0}, "ejecutese!"},
      {"08:00:00 1&:00:00 go", {2, 0, 0, 0}, "FUERA DE HORA"},
      {"08:00:00 11:-%:00 go", {9, 0, 0, 0}, "\r\nType mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    memory::MemoryMachine m;
    m.host.stdout_console = false;
    m.host.stdin_console = false;
    m.host.set_arguments({c.typed});
    m.clock.set_time(c.now.hours, c.now.minutes, c.now.seconds, c.now.hundredths);
    EXPECT_EQ(run_horalux(), 0);
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the expected words.
    EXPECT_EQ(m.host.out.rfind(c.first_output, 0), 0u) << m.host.out;
    // Only the type mismatch rows begin with a carriage return, so the first character tells the
    // refused cases apart.
    if (c.first_output[0] == '\r') {
      // Refused before the clock is read: nothing is shown or launched.
      EXPECT_EQ(m.clock.readings, 0);
      EXPECT_TRUE(m.host.runs.empty());
      EXPECT_TRUE(m.speaker.sounds.empty());
    }
  }
}

// 03:00:00 is 10800 seconds, below the end at 25200, so it is inside the part of the night after
// midnight.
TEST(RunStart, AWindowOnTheTwentyFourHourClockLaunchesItsCommand) {
  // The screen's second test reads the same stored values: the command of
  // a night window runs at three in the morning, as typed.
  memory::MemoryMachine m;
  m.host.stdout_console = false;
  m.host.stdin_console = false;
  m.host.set_arguments({"23:00:00", "07:00:00", "Night.sh", "-q"});
  m.clock.set_time(3, 0, 0);
  EXPECT_EQ(run_horalux(), 0);
  EXPECT_EQ(m.host.out.rfind("ejecutese!\r\n", 0), 0u) << m.host.out;
  EXPECT_NE(m.host.out.find("Cargando el programa...\r\n"), std::string::npos) << m.host.out;
  // An ASSERT, not an EXPECT: with no recorded run the test must stop before it indexes runs[0].
  ASSERT_EQ(m.host.runs.size(), 1u);
  EXPECT_EQ(m.host.runs[0].command_line, "/C Night.sh -q");
}

// 09:00:00 is inside the window, so without the key this run would launch its command. The empty
// list of runs is therefore the work of the break.
TEST(RunStart, ABreakBeforeTheRunStartReadsNothing) {
  memory::MemoryMachine m;
  m.host.stdout_console = false;
  m.host.stdin_console = false;
  m.host.set_arguments({"08:00:00", "11:00:00", "go"});
  m.clock.set_time(9, 0, 0);
  // The key has to be waiting before run_horalux is called, since the call does not return until
  // the program has ended.
  m.keyboard.press(platform::Key::break_key);
  EXPECT_EQ(run_horalux(), 0);
  EXPECT_EQ(m.host.out.rfind("*Break*", 0), 0u) << m.host.out;
  EXPECT_EQ(m.clock.readings, 0);
  EXPECT_TRUE(m.host.runs.empty());
}

}  // namespace

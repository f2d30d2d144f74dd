// The schedule fields: the command tail, the columns cut from it and the
// reading of time pieces.
#include "schedule/schedule_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memory/memory_machine.h"
#include "memory/running_machine.h"
#include "screen/text_console.h"

namespace {

using memory::RunningMachine;

// Shows a byte string for failure messages and, in the raw tail test, for the comparison itself.
// Bytes from 20h to 7Eh stay as they are and the rest become \xNN. The backslash is escaped too,
// so typed text that looks like an escape cannot be taken for a real byte, and two different
// strings never print alike.
std::string printable(const std::string& bytes) {
  std::string shown;
  // Read as unsigned char: with a signed char, A4h would be negative, pass for a control byte in
  // the range test and print as FFFFFFA4 instead of A4.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      // An escape takes four characters and the closing NUL, so eight bytes leave room.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return "\"" + shown + "\"";
}

// The values expected from one time text, kept as double because a piece may hold a fraction: ".5"
// is half an hour.
struct Pieces {
  double hours, minutes, seconds;
};

// Checks one time text at two levels: the three pieces it is cut into, each scanned as a number,
// and the seconds of the day they add up to. A text that is no proper time still has definite
// pieces, so the caller states what is read and not what was meant.
void expect_pieces(const Text& time_text, const Pieces& expected, const char* which) {
  SCOPED_TRACE(std::string(which) + " text " + printable(time_text));
  const std::array<Text, 3> pieces = time_pieces(time_text);
  const double wanted[3] = {expected.hours, expected.minutes, expected.seconds};
  for (size_t i = 0; i < 3; i++) {
    // scan_number hands its error back in the reading, so a bad piece shows up here as a failed
    // check with its index.
    NumberReading reading = scan_number(pieces[i]);
    EXPECT_EQ(reading.error, 0) << "piece " << i;
    EXPECT_EQ(reading.value, wanted[i]) << "piece " << i << " " << printable(pieces[i]);
  }
  // The sum is made in double and narrowed once at the end. For 17:45:30 it is 61200 + 2700 + 30 =
  // 63930. The totals in these cases are small enough for a float to hold exactly, so comparing
  // with plain equality is sound.
  const float seconds =
      static_cast<float>(expected.hours * 3600 + expected.minutes * 60 + expected.seconds);
  EXPECT_EQ(seconds_of_day(time_text), seconds);
}

// Takes a typed command line through the whole chain: the host's tail, its normal form, the fixed
// columns, then the pieces of both times. Hours of 24 or 99 are read as they stand, so this stage
// makes no range check on a time.
TEST(ScheduleFields, CommandLinesGiveTheirFieldsAndPieces) {
  // With the 30 bytes typed before it, the filler brings the last case to 125 bytes.
  const std::string filler(95, 'z');
  // Columns count from 1 after the leading blanks are gone: the start is 1 to 8, the end 10 to 17,
  // the program 19 to 30. Columns 9 and 18 are dropped whatever they hold, so "8:00:00 17:00:00
  // menu" loses the 1 of 17 and the m of menu.
  struct Case {
    std::string typed;  // after the program's name and its blank
    Text start_text, end_text, program_text;
    // Hours are the first two bytes, minutes the fourth and fifth, seconds the last two. That is
    // why "17:30" gives 30 seconds as well as 30 minutes, while "17:30 " ends in "0 " and gives 0.
    Pieces start, end;
  } cases[] = {
      {"23:00:00 07:00:00 bbs.bat", "23:00:00", "07:00:00", "BBS.BAT", {23, 0, 0}, {7, 0, 0}},
      {"08:30:00 17:45:30 c:\\games\\chess.exe /fast",
       "08:30:00",
       "17:45:30",
       "C:\\GAMES\\CHE",
       {8, 30, 0},
       {17, 45, 30}},
      {"22:00:00 06:00:00 menu         /x",
       "22:00:00",
       "06:00:00",
       "MENU        ",
       {22, 0, 0},
       {6, 0, 0}},
      {"8:00:00 17:00:00 menu", "8:00:00 ", "7:00:00 ", "ENU", {8, 0, 0}, {7, 0, 0}},
      {"07:30:00 17:30", "07:30:00", "17:30", "", {7, 30, 0}, {17, 30, 30}},
      {"07:30:00 17:30 ", "07:30:00", "17:30 ", "", {7, 30, 0}, {17, 30, 0}},
      {"23:00 07:00 bbs", "23:00 07", "00 BBS", "", {23, 0, 7}, {0, 0, 0}},
      {"", "", "", "", {0, 0, 0}, {0, 0, 0}},
      {"     ", "", "", "", {0, 0, 0}, {0, 0, 0}},
      {"24:00:00 99:99:99 x", "24:00:00", "99:99:99", "X", {24, 0, 0}, {99, 99, 99}},
      {"-1:00:00 +5:30:00 x", "-1:00:00", "+5:30:00", "X", {-1, 0, 0}, {5, 30, 0}},
      {"08.00.00 17h30m15 go", "08.00.00", "17H30M15", "GO", {8, 0, 0}, {17, 30, 15}},
      {"08-00-00 17:00:00 go", "08-00-00", "17:00:00", "GO", {8, 0, 0}, {17, 0, 0}},
      {".5:00:00 1.:2.:3. x", ".5:00:00", "1.:2.:3.", "X", {0.5, 0, 0}, {1, 2, 3}},
      {"\t08:00:00 17:00:00 menu", "\t08:00:0", " 17:00:0", " MENU", {0, 0, 0}, {1, 0, 0}},
      {"       23:00:00 07:00:00 bbs.bat",
       "23:00:00",
       "07:00:00",
       "BBS.BAT",
       {23, 0, 0},
       {7, 0, 0}},
      {"08:00:00 17:00:00 \xA4"
       "and\xA0\x81",
       "08:00:00",
       "17:00:00",
       "\xA4"
       "AND\xA0\x81",
       {8, 0, 0},
       {17, 0, 0}},
      // The longest tail: 125 typed bytes after the blank; column 31 on is
      // ignored.
      {"01:02:03 04:05:06 abcdefghijkl" + filler,
       "01:02:03",
       "04:05:06",
       "ABCDEFGHIJKL",
       {1, 2, 3},
       {4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("typed " + printable(c.typed));
    // Each case gets a machine of its own, so no tail or output carries over from the one before.
    RunningMachine run;
    run.m.host.set_arguments({c.typed});
    const Text tail = normalise_tail(run.m.host.command_tail());
    ScheduleFields fields = cut_fields(tail);
    EXPECT_EQ(fields.start_text, c.start_text);
    EXPECT_EQ(fields.end_text, c.end_text);
    EXPECT_EQ(fields.program_text, c.program_text);
    expect_pieces(fields.start_text, c.start, "start");
    expect_pieces(fields.end_text, c.end, "end");
  }
}

// Feeds tails that set_arguments need not produce. At most 126 raw bytes count, and that limit
// applies before the blanks are skipped: an x after 125 blanks is still read, one after 126 is
// not. A CR or NUL ends the text; other control bytes stay and take up columns.
TEST(ScheduleFields, AnyRawTailGivesTheColumnsOfItsNormalForm) {
  const std::string long_a(200, 'a');
  struct Case {
    const char* what;
    // May hold a NUL, so the case with one passes its length, 19, to the constructor; without it
    // the string would end at the NUL and the cut would go untested.
    std::string raw;
    Text tail;  // the normalised tail
    Text start_text, end_text, program_text;
  } cases[] = {
      {"past 126 bytes nothing is read", " " + long_a, std::string(125, 'A'), "AAAAAAAA",
       "AAAAAAAA", "AAAAAAAAAAAA"},
      {"spaces up to the limit", std::string(125, ' ') + "x", "X", "X", "", ""},
      {"spaces past the limit", std::string(126, ' ') + "x", "", "", "", ""},
      {"cut at CR", " 08:00:00\r17:00:00 go", "08:00:00", "08:00:00", "", ""},
      {"cut at NUL",
       std::string(" 08:00:00 1\0"
                   "7:00:00",
                   19),
       "08:00:00 1", "08:00:00", "1", ""},
      {"LF and TAB are kept", " \n08:00:00\t17:00:00\tgo\n", "\n08:00:00\t17:00:00\tGO\n",
       "\n08:00:0", "\t17:00:0", "\tGO\n"},
      {"escape sequences stay bytes", " \x1b[2J\x1b[31mhi\x07\x08\x7f 17:00:00 rm -rf",
       "\x1b[2J\x1b[31MHI\x07\x08\x7f 17:00:00 RM -RF", "\x1b[2J\x1b[31", "HI\x07\x08\x7f 17",
       "00:00 RM -RF"},
      {"bytes from 80h up are unchanged",
       " \x80\x9a\xa0\xff\xe1 \xb3\xdb"
       "abc",
       "\x80\x9a\xa0\xff\xe1 \xb3\xdb"
       "ABC",
       "\x80\x9a\xa0\xff\xe1 \xb3\xdb", "BC", ""},
      {"only the blank is skipped", "\x01 08", "\x01 08", "\x01 08", "", ""},
      {"letters next to a-z stay", " `az{@AZ[", "`AZ{@AZ[", "`AZ{@AZ[", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningMachine run;
    // Set directly, so the tail can have any length and need not begin with a blank, as in the
    // case that starts with 01h.
    run.m.host.tail = c.raw;
    const Text tail = normalise_tail(run.m.host.command_tail());
    // Compared in printable form so that a failure shows control and high bytes readably; the
    // comparison is still exact.
    EXPECT_EQ(printable(tail), printable(c.tail));
    EXPECT_LE(tail.size(), MAX_TAIL_BYTES);
    ScheduleFields fields = cut_fields(tail);
    EXPECT_EQ(printable(fields.start_text), printable(c.start_text));
    EXPECT_EQ(printable(fields.end_text), printable(c.end_text));
    EXPECT_EQ(printable(fields.program_text), printable(c.program_text));
    // Whatever the bytes, both times read without ending the run here.
    for (const Text& time : {fields.start_text, fields.end_text}) {
      for (const Text& piece : time_pieces(time)) {
        EXPECT_EQ(scan_number(piece).error, 0) << printable(piece);
      }
    }
  }
}

TEST(ScheduleFields, KeepingTheCaseChangesOnlyTheLetters) {
  // The escape ends at A4 because z is no hex digit. Before a letter from a to f the literal has
  // to be split, as in the tables above, or the letter would join the escape.
  const std::string raw = "   c:\\Bin\\Run.SH \xA4z\r rest";
  // Skipping the blanks and cutting at the CR happen in both forms; the flag decides only whether
  // a to z are raised. A4h is left alone either way.
  EXPECT_EQ(normalise_tail(raw, false), "c:\\Bin\\Run.SH \xA4z");
  EXPECT_EQ(normalise_tail(raw), "C:\\BIN\\RUN.SH \xA4Z");
}

// Counts beyond the text give what there is, and a start past the end gives an empty text, not an
// error. Starts count from 1: middle of "abcd" from 2 for 2 is "bc".
TEST(ScheduleFields, CuttingFollowsTheLengthOfTheText) {
  struct Case {
    const char* op;
    Text s;
    // For leftmost and rightmost a is the count and b is unused; for middle they are start and
    // length. 32767 is the top of the type, where a start plus length kept in 16 bits would wrap.
    int16_t a, b;
    Text result;
  } cases[] = {
      {"leftmost", "abcd", 0, 0, ""},
      {"leftmost", "abcd", 3, 0, "abc"},
      {"leftmost", "abcd", 4, 0, "abcd"},
      {"leftmost", "abcd", 32767, 0, "abcd"},
      {"leftmost", "", 2, 0, ""},
      {"rightmost", "abcd", 0, 0, ""},
      {"rightmost", "abcd", 1, 0, "d"},
      {"rightmost", "abcd", 3, 0, "bcd"},
      {"rightmost", "abcd", 9, 0, "abcd"},
      {"rightmost", "", 2, 0, ""},
      {"middle", "abcd", 1, 0, ""},
      {"middle", "abcd", 2, 2, "bc"},
      {"middle", "abcd", 4, 5, "d"},
      {"middle", "abcd", 5, 1, ""},
      {"middle", "abcd", 1, 32767, "abcd"},
      {"middle", "abcd", 32767, 32767, ""},
      {"middle", "", 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.s + " " + std::to_string(c.a) + " " +
                 std::to_string(c.b));
    // A name other than the first two falls through to middle, so a misspelt op in the table would
    // test the wrong function.
    Text got = std::strcmp(c.op, "leftmost") == 0    ? leftmost(c.s, c.a)
               : std::strcmp(c.op, "rightmost") == 0 ? rightmost(c.s, c.a)
                                                     : middle(c.s, c.a, c.b);
    EXPECT_EQ(got, c.result);
  }
}

// The arguments are refused whatever the text: rightmost fails on an empty text too, and middle
// with start -5 fails even though it asks for no bytes.
TEST(ScheduleFields, CuttingRefusesNegativeCountsAndStartsBelowOne) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    Text (*cut)();
  } cases[] = {
      {"leftmost -1", [] { return leftmost("abc", -1); }},
      {"rightmost -1", [] { return rightmost("abc", -1); }},
      {"rightmost -32768", [] { return rightmost("", -32768); }},
      {"middle start 0", [] { return middle("abc", 0, 1); }},
      {"middle start -5", [] { return middle("abc", -5, 0); }},
      {"middle length -1", [] { return middle("abc", 1, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to exist before the cut, since the error report is looked for in this machine's output.
    RunningMachine run;
    EXPECT_TRUE(ends_run([&] { c.cut(); }));
    EXPECT_NE(run.m.host.out.find("Illegal function call"), std::string::npos) << run.m.host.out;
  }
}

// The two-byte pieces that a normalised tail can hold and that end the run.
bool ends_with_type_mismatch(const std::string& piece) {
  if (piece == "%") return true;
  if (piece.size() != 2) return false;
  const char first = piece[0], second = piece[1];
  if (first == '%') return true;
  // A blank is passed over before "%", which then has no number in front of it. " &" is not
  // listed: it reads as 0.
  if ((first == ' ' || first == '\t' || first == '\n') && second == '%') return true;
  // strchr also finds the string's own terminator, so without the second test a NUL first byte
  // would count as one of the six.
  return std::strchr("+-.ED&", first) != nullptr && first != '\0' &&
         (second == '%' || second == '&');
}

// Runs the scanner over the empty piece and all one and two byte pieces that can come out of a
// normalised tail, and compares it with the short rule above. The count at the end guards the rule
// itself against matching more or fewer pieces than its description says.
TEST(ReadNumber, OnlyTheListedPiecesAreATypeMismatch) {
  std::vector<char> bytes;
  for (int b = 1; b < 256; b++) {
    // NUL and CR end a tail and small letters are raised, so none of them can reach a piece. That
    // leaves 228 bytes and 1 + 228 + 228 * 228 = 52213 pieces.
    if (b == '\r' || (b >= 'a' && b <= 'z')) continue;
    bytes.push_back(static_cast<char>(b));
  }
  std::vector<std::string> pieces{""};
  for (char a : bytes) {
    pieces.push_back(std::string(1, a));
    for (char b : bytes) pieces.push_back(std::string{a, b});
  }
  int mismatches = 0;
  for (const std::string& piece : pieces) {
    NumberReading reading = scan_number(piece);
    if (ends_with_type_mismatch(piece)) {
      mismatches++;
      EXPECT_EQ(reading.error, 13) << printable(piece);
    } else {
      // ASSERT stops at the first wrong piece, where EXPECT could print thousands of failures.
      ASSERT_EQ(reading.error, 0) << printable(piece);
      // Two bytes reach from "-9" to "99" at the widest.
      ASSERT_GE(reading.value, -9) << printable(piece);
      ASSERT_LE(reading.value, 99) << printable(piece);
      // Negative zero compares equal to 0, so only the sign bit can show that a piece such as "-0"
      // gave it.
      ASSERT_FALSE(std::signbit(reading.value) && reading.value == 0) << printable(piece);
    }
  }
  // "%" alone, "%" and any byte, three blanks and "%", six bytes and "%" or "&".
  EXPECT_EQ(mismatches, 1 + static_cast<int>(bytes.size()) + 3 + 12);
}

// Names single pieces with their values, which the full sweep checks only for range. Reading stops
// at the first byte that does not fit, so "1-" is 1. After a bare "&" the digits are octal: "&7"
// is 7, but "&8" has no digit to take and is 0.
TEST(ReadNumber, PiecesOfATimeText) {
  struct Case {
    std::string piece;
    double value;
    int error;
  } cases[] = {
      {"08", 8, 0},  {"99", 99, 0}, {"8:", 8, 0},  {" 8", 8, 0},  {"8 ", 8, 0},  {"", 0, 0},
      {":0", 0, 0},  {"AB", 0, 0},  {"-1", -1, 0}, {"+5", 5, 0},  {"1.", 1, 0},  {".5", 0.5, 0},
      {"..", 0, 0},  {"--", 0, 0},  {"-.", 0, 0},  {"1-", 1, 0},  {"1E", 1, 0},  {"1D", 1, 0},
      {"E5", 0, 0},  {"&7", 7, 0},  {"&H", 0, 0},  {"&8", 0, 0},  {"&", 0, 0},   {" &", 0, 0},
      {"5%", 5, 0},  {"5&", 5, 0},  {"5!", 5, 0},  {"5#", 5, 0},  {"%5", 0, 13}, {"-0", 0, 0},
      {"\t7", 7, 0}, {"\n7", 7, 0}, {"1 ", 1, 0},  {"#5", 0, 0},  {"!%", 0, 0},  {"&O", 0, 0},
      {"9E", 9, 0},  {"&%", 0, 13}, {"E&", 0, 13}, {" %", 0, 13},
  };
  for (const Case& c : cases) {
    NumberReading reading = scan_number(c.piece);
    EXPECT_EQ(reading.error, c.error) << printable(c.piece);
    // The value of a refused piece is left unchecked; the 0 in those rows is only a filler.
    if (c.error == 0) {
      EXPECT_EQ(reading.value, c.value) << printable(c.piece);
    }
  }
}

// Covers forms too long for a two byte piece. The point's shift and the exponent are combined
// before the size is judged: 400 zeros after the point, a 1 and E400 make 0.1, not an overflow.
// Too small a number becomes 0 without an error. A prefixed number that fits 16 bits is signed in
// 16 bits, so &HFFFF is -1 while &H10000 is 65536.
TEST(ReadNumber, LongerTexts) {
  struct Case {
    std::string text;
    double value;
    // 0 for a number that was read, 6 for an overflow and 13 for a type mismatch.
    int error;
  } cases[] = {
      // Blanks inside a decimal number, and the letters of the exponent.
      {"1 2", 12, 0},
      {"- 1 . 5 E 1", -15, 0},
      {"\r\n 7", 7, 0},
      {"1e2", 100, 0},
      {"1d-2", 0.01, 0},
      {"2.5E+3x", 2500, 0},
      {"12E", 12, 0},
      {".E5", 0, 0},
      {"0.1", 0.1, 0},
      {"123.456", 123.456, 0},
      {"+-1", 0, 0},
      {"1E5.5", 100000, 0},
      {"1E+-5", 1, 0},
      // A second point: the stop byte after a digit, passed over before one.
      {"1..5", 1, 0},
      {".1.5", 0.1, 0},
      {"..5", 0, 0},
      {"..E2", 0, 0},
      {"..%", 0, 13},
      // A carriage return is no leading blank: "&" is then a stop byte.
      {"\r&7", 0, 13},
      // Only 18 significant digits count; the rest still move the point.
      {"123456789012345678999", 123456789012345678000.0, 0},
      {"1.23456789012345678999", 1.23456789012345678, 0},
      {"0.000000000000000000001234567890123456789", 1.23456789012345678e-21, 0},
      {"000000000000000000000000000012", 12, 0},
      {"99999999999999999999", 99999999999999999900.0, 0},
      {"1.797693134862315809E308", 1.7976931348623157e308, 0},
      {"1.79769313486231581E308", 0, 6},
      {"-1.7976931348623157E308", -1.7976931348623157e308, 0},
      {"1E308", 1e308, 0},
      {"1E309", 0, 6},
      {"-1D400", 0, 6},
      {"1E99999999999999999999", 0, 6},
      {"1" + std::string(400, '0'), 0, 6},
      {"0." + std::string(400, '0') + "1E400", 0.1, 0},
      {"0E99999", 0, 0},
      {"1E-400", 0, 0},
      {"-1E-400", 0, 0},
      {"4.9E-324", 4.9e-324, 0},
      {"1E-99999999999999999999", 0, 0},
      // Type characters after decimal numbers.
      {"32767%", 32767, 0},
      {"32768%", 0, 13},
      {"-32768%", -32768, 0},
      {"-32769%", 0, 13},
      {"1.0%", 0, 13},
      {"1E0%", 0, 13},
      {"2147483647&", 2147483647, 0},
      {"2147483648&", 0, 13},
      {"-2147483648&", -2147483648.0, 0},
      {"1.5#", 1.5, 0},
      {"1.5!9", 1.5, 0},
      // Base-prefixed numbers and the 16/32-bit rule.
      {"&HFFFF", -1, 0},
      {"&H8000", -32768, 0},
      {"&H7FFF", 32767, 0},
      {"&hff", 255, 0},
      {"&H10000", 65536, 0},
      {"&HFFFFFFFF", -1, 0},
      {"&H80000000", -2147483648.0, 0},
      {"&H7FFFFFFF", 2147483647, 0},
      {"&H0000000000FF", 255, 0},
      {"&H100000000", 0, 6},
      {"&O177777", -1, 0},
      {"&o17", 15, 0},
      {"&777", 511, 0},
      {"&78", 7, 0},
      {"&H-1", -1, 0},
      {"&-10", -8, 0},
      {"&H 1", 0, 0},
      {"&HG", 0, 0},
      {"&HFFFF%", -1, 0},
      {"&H10000%", 0, 13},
      {"&-100000%", -32768, 0},
      {"&-100001%", 0, 13},
      {"&HFFFF&", -1, 0},
      {"&H7FFFFFFF&", 2147483647, 0},
      {"&H80000000&", 0, 13},
      {"&H%", 0, 13},
      {"&H1!", 1, 0},
  };
  for (const Case& c : cases) {
    NumberReading reading = scan_number(c.text);
    EXPECT_EQ(reading.error, c.error) << printable(c.text);
    if (c.error == 0) {
      // Exact equality on purpose: 0.1 or 123.456 must come out as the same double the compiler
      // makes of the literal.
      EXPECT_EQ(reading.value, c.value) << printable(c.text);
      EXPECT_FALSE(reading.value == 0 && std::signbit(reading.value)) << printable(c.text);
    }
  }
}

// The tests above see errors as codes from scan_number; read_number turns the same errors into the
// end of the run, with a message in the machine's output.
TEST(ReadNumber, RaisedErrorsEndTheRunWithTheirReport) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"%5", "Type mismatch"},
      {"1E999", "Overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.text));
    RunningMachine run;
    EXPECT_TRUE(ends_run([&] { read_number(c.text); }));
    EXPECT_NE(run.m.host.out.find(c.message), std::string::npos) << run.m.host.out;
  }
}

}  // namespace

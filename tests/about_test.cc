// The command lines that ask for the usage or the version rather than give
// a schedule, and the texts printed for them.
#include "about.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* line;
  bool slash_help;
  About asked;
};

TEST(About, OnlyTheWholeCommandLineAsks) {
  const Case cases[] = {
      {"--help", false, About::usage},
      {"--version", false, About::version},
      {"  --help \t", false, About::usage},
      {" --version ", true, About::version},
      {"/?", true, About::usage},
      {" /? ", true, About::usage},
      // /? is a schedule where the system's programs do not take it.
      {"/?", false, About::none},
      // Any other word beside one makes the line a schedule.
      {"--help x", false, About::none},
      {"--help --version", false, About::none},
      {"x --version", true, About::none},
      {"/? /?", true, About::none},
      {"08:00:00 11:00:00 --help", false, About::none},
      // Neither abbreviations nor other spellings.
      {"-h", false, About::none},
      {"--HELP", false, About::none},
      {"--vers", false, About::none},
      {"-?", true, About::none},
      {"/h", true, About::none},
      {"", false, About::none},
      {"   ", true, About::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.asked, about_asked(c.line, c.slash_help)) << '"' << c.line << '"';
  }
}

TEST(About, TheTextsArePlainLines) {
  EXPECT_EQ("horalux " HORALUX_TEST_VERSION "\n", about_text(About::version, false));
  for (bool slash_help : {false, true}) {
    const std::string usage = about_text(About::usage, slash_help);
    EXPECT_EQ(0u, usage.rfind("Usage: horalux ", 0));
    EXPECT_EQ('\n', usage.back());
    EXPECT_EQ(slash_help, usage.find("/?") != std::string::npos);
    for (char c : usage) {
      // Seven-bit text and line ends only: nothing a terminal would act on.
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
    }
  }
  EXPECT_EQ("", about_text(About::none, false));
}

TEST(About, TheExampleSaysItOpensTwiceADay) {
  for (bool slash_help : {false, true}) {
    const std::string usage = about_text(About::usage, slash_help);
    EXPECT_NE(std::string::npos, usage.find("from 08:00 to 11:00 and again from 20:00 to 23:00"))
        << usage;
  }
}

// The tail is taken as typed on Windows, quotes and all: the usage there
// shows the form a Windows user types, with no quotes around the schedule;
// a POSIX shell keeps the spacing only inside them.
TEST(About, TheUsageShowsTheFormTheSystemsShellTakes) {
  const std::string windows = about_text(About::usage, true);
  EXPECT_EQ(std::string::npos, windows.find('"')) << windows;
  EXPECT_NE(std::string::npos, windows.find("\n  horalux 08:00:00 11:00:00 backup.bat\n"));
  const std::string posix = about_text(About::usage, false);
  EXPECT_NE(std::string::npos, posix.find("horalux \"START END COMMAND\"\n"));
  EXPECT_NE(std::string::npos, posix.find("\n  horalux 08:00:00 11:00:00 backup.sh\n"));
}

}  // namespace

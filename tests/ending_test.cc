// The endings as raised and the ending state: what each raise throws, device
// failures ignored once an ending has begun, each item of the end sequence
// handed out once.
#include "launch/ending.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// What body threw; kind without_prompt and error_number -1 when nothing.
Ending raised_by(const std::function<void()>& body) {
  try {
    body();
  } catch (const Ending& ending) {
    return ending;
  }
  return Ending{EndingKind::without_prompt, -1};
}

TEST(Ending, EachRaiseThrowsItsEnding) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    EndingKind kind;
    int error_number;
    bool has_address;
  };
  const Case cases[] = {
      {"fatal error", [] { fatal_error(13); }, EndingKind::error, 13, true},
      {"device error", [] { device_error(57); }, EndingKind::error, 57, true},
      {"end without prompt", [] { end_without_prompt(); }, EndingKind::without_prompt, 0, false},
      {"break", [] { break_ending(); }, EndingKind::break_key, 0, false},
      {"start-up failure", [] { start_up_failure(StartUpFailure::far_heap); },
       EndingKind::start_up_failure, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_ending_state();
    const Ending ending = raised_by(c.raise);
    EXPECT_EQ(ending.kind, c.kind);
    EXPECT_EQ(ending.error_number, c.error_number);
    EXPECT_EQ(ending.return_address != nullptr, c.has_address);
    if (c.kind == EndingKind::start_up_failure) {
      EXPECT_EQ(ending.failure, StartUpFailure::far_heap);
    }
    EXPECT_FALSE(ending_begun()) << "raising begins no ending: the top does";
  }
}

// Once an ending has begun a device failure is ignored; any other ending
// is still raised, to finish the one under way.
TEST(Ending, DeviceFailuresAreIgnoredOnceAnEndingHasBegun) {
  reset_ending_state();
  EXPECT_TRUE(begin_ending());
  EXPECT_TRUE(ending_begun());
  EXPECT_EQ(raised_by([] { device_error(57); }).error_number, -1);
  EXPECT_EQ(raised_by([] { fatal_error(5); }).error_number, 5);
  EXPECT_EQ(raised_by([] { end_without_prompt(); }).error_number, 0);
  EXPECT_FALSE(begin_ending()) << "a second ending only finishes the first";
}

// Each item is handed out once and in order, also when an item is cut short
// by an ending inside the ending, which asks on from there; start-up makes
// the next run's sequence whole again.
TEST(Ending, EachEndItemIsHandedOutOnce) {
  reset_ending_state();
  std::vector<int> begun;
  try {
    for (int item = next_end_item(5); item >= 0; item = next_end_item(5)) {
      begun.push_back(item);
      if (item == 2) fatal_error(5);  // the closing prompt's read, say
    }
  } catch (const Ending&) {
    for (int item = next_end_item(5); item >= 0; item = next_end_item(5)) begun.push_back(item);
  }
  EXPECT_EQ(begun, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(next_end_item(5), -1);

  begin_line(30);
  begin_ending();
  reset_ending_state();
  EXPECT_FALSE(ending_begun());
  EXPECT_EQ(current_line(), 0);
  EXPECT_EQ(next_end_item(5), 0);
}

}  // namespace

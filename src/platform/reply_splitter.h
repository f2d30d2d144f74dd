// The one splitter of the terminal's answers from the keys around them: it
// knows which answers a round of questions awaits, takes those out of the
// bytes that come from the terminal wherever they stand, and gives the
// rest, in the order it came, as keys. The start of an answer is held until
// the rest shows whether it is one. It reads no descriptor and no clock:
// the terminal feeds it the bytes it reads and the instant it read them
// (terminal.cc), and the tests feed it byte strings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/terminal_replies.h"

namespace platform {

// The terminal's modes as the run found them, put back by the display's
// close() and suspend(). Until the terminal has answered they are those a
// terminal starts with.
struct FoundModes {
  bool auto_wrap = true;
  bool cursor_visible = true;
  int region_top = 0;  // 0: the scrolling region is the whole screen
  int region_bottom = 0;
};

// A terminal answers a cursor position report at once; one that has not
// answered by then is taken as not answering at all.
constexpr int CURSOR_REPORT_LIMIT_MS = 200;
// ...but a slow link may bring its answers later, among the keys: they are
// looked for until this long after the question, before anyone else reads
// the terminal (the command, the closing prompt, the shell).
constexpr int LATE_ANSWER_LIMIT_MS = 2500;
// The bytes of one answer, and the answers to one round of questions, come
// together, within a few milliseconds even over a slow link; a key that
// looks like the start of an answer with nothing after it for this long
// was typed.
constexpr int ANSWER_PATIENCE_MS = 100;

// The questions a cursor position report closes: how many answers of each
// kind the bytes before the report ask for.
struct Questions {
  std::string bytes;  // the questions, the report's own last
  int modes = 0;
  int settings = 0;
  int attributes = 0;  // the device attributes, asked last of all
};

class ReplySplitter {
 public:
  // A round of questions asked at asked_ns: its answers awaited, and looked
  // for until LATE_ANSWER_LIMIT_MS after it.
  void ask(const Questions& questions, int64_t asked_ns);
  // Whether an answer asked for has not come yet.
  bool answers_awaited() const;
  bool attributes_awaited() const { return awaited_attributes_ > 0; }
  // The instant the awaited answers are given up at.
  int64_t give_up_ns() const { return give_up_ns_; }
  // The answers awaited given up: none comes any more. A terminal that
  // answered nothing of its round is asked no more (mute()).
  void give_up_answers();
  bool mute() const { return mute_; }
  // The report came and the device attributes' answer did not follow: the
  // terminal does not give it.
  void attributes_not_given() { awaited_attributes_ = 0; }

  // Adds bytes to those held, and adds to keys what is keys among them, up
  // to an answer still coming, which stays held. With stop_at_last_report,
  // it stops after the report awaited last (the bytes after it stay held)
  // and says so, with its row and column. now_ns: when the bytes came.
  bool split(std::string_view bytes, std::string& keys, bool stop_at_last_report, int64_t now_ns,
             int& row, int& column);
  // The keys among bytes, as split() gives them.
  std::string keys_of(std::string_view bytes, int64_t now_ns);
  // What is held is one whole cursor position report that nothing has
  // followed for a while: the terminal's, which answers it alone (neither
  // the modes nor the device attributes). Taken, with its row and column.
  bool take_lone_report(int64_t now_ns, int& row, int& column);
  // What is held as the start of an answer counts as keys after all.
  std::string release_held();
  bool holds_partial() const { return !held_.empty(); }
  // The bytes held dropped (a break).
  void drop_held() { held_.clear(); }

  // The modes found so far, the defaults where the terminal has not said.
  const FoundModes& modes_found() const { return found_; }
  // Called when an answer has changed the modes found.
  void on_modes_changed(std::function<void()> listener) { modes_changed_ = std::move(listener); }

 private:
  enum class Report : uint8_t { answer, key, undecided };
  bool take_answer(const TerminalReply& reply, int64_t now_ns);
  bool take_mode_or_setting(const TerminalReply& reply);
  Report judge_report(std::string_view after) const;

  // The answers asked for and not yet come.
  int awaited_reports_ = 0;
  int awaited_modes_ = 0;
  int awaited_settings_ = 0;
  int awaited_attributes_ = 0;
  int64_t give_up_ns_ = 0;  // the awaited answers are looked for until then
  bool round_answered_ = false;
  bool mute_ = false;  // answered no round of questions: asked no more
  FoundModes found_;
  std::function<void()> modes_changed_;
  std::string held_;  // the start of what may be an answer
};

}  // namespace platform

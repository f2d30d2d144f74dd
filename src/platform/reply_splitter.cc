// The splitter of the terminal's answers from the keys around them.
#include "platform/reply_splitter.h"

#include <algorithm>
#include <optional>

namespace platform {

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;

}  // namespace

void ReplySplitter::ask(const Questions& questions, int64_t asked_ns) {
  awaited_modes_ += questions.modes;
  awaited_settings_ += questions.settings;
  awaited_attributes_ += questions.attributes;
  awaited_reports_ += 1;
  round_answered_ = false;
  give_up_ns_ = asked_ns + int64_t{LATE_ANSWER_LIMIT_MS} * NS_PER_MS;
}

bool ReplySplitter::answers_awaited() const {
  return awaited_reports_ > 0 || awaited_modes_ > 0 || awaited_settings_ > 0 ||
         awaited_attributes_ > 0;
}

void ReplySplitter::give_up_answers() {
  if (answers_awaited() && !round_answered_) mute_ = true;
  awaited_reports_ = awaited_modes_ = awaited_settings_ = awaited_attributes_ = 0;
}

// A mode's or a setting's answer: false when none of its kind was awaited.
bool ReplySplitter::take_mode_or_setting(const TerminalReply& reply) {
  if (reply.kind == ReplyKind::mode) {
    if (awaited_modes_ == 0) return false;
    awaited_modes_--;
    // 1 and 3 set, 2 and 4 reset; 0 a mode the terminal does not know.
    std::optional<bool> state;
    if (reply.second == 1 || reply.second == 3) state = true;
    if (reply.second == 2 || reply.second == 4) state = false;
    if (reply.first == AUTO_WRAP_MODE && state) found_.auto_wrap = *state;
    if (reply.first == CURSOR_VISIBLE_MODE && state) found_.cursor_visible = *state;
  } else {
    if (awaited_settings_ == 0) return false;
    awaited_settings_--;
    if (reply.first > 0) {
      found_.region_top = reply.first;
      found_.region_bottom = reply.second;
    }
  }
  if (modes_changed_) modes_changed_();
  return true;
}

// An answer taken from the terminal's input: false when none of its kind
// was awaited (it is the user's own key sequence then).
bool ReplySplitter::take_answer(const TerminalReply& reply, int64_t now_ns) {
  switch (reply.kind) {
    case ReplyKind::cursor_position:
      if (awaited_reports_ == 0) return false;
      // A terminal answers in order: once the last report has come, every
      // answer asked before it has come too, or never will.
      if (--awaited_reports_ == 0) {
        awaited_modes_ = awaited_settings_ = 0;
        // The device attributes' answer follows at once, from a terminal
        // that gives it.
        give_up_ns_ = std::min(give_up_ns_, now_ns + int64_t{ANSWER_PATIENCE_MS} * NS_PER_MS);
      }
      break;
    case ReplyKind::mode:
    case ReplyKind::setting:
      if (!take_mode_or_setting(reply)) return false;
      break;
    case ReplyKind::attributes:
      if (awaited_attributes_ == 0) return false;
      // Asked last: every other answer is in, or will never come.
      awaited_attributes_ = awaited_reports_ = awaited_modes_ = awaited_settings_ = 0;
      break;
  }
  round_answered_ = true;
  return true;
}

// A cursor position report that comes while answers asked before it are
// still awaited: the terminal's own when it answers none of those, but a
// key (Shift+F3 and Ctrl+F3 send the same bytes) when one of them comes
// after it. The device attributes' answer coming next says it was the
// terminal's; after is what followed it.
ReplySplitter::Report ReplySplitter::judge_report(std::string_view after) const {
  if (awaited_modes_ == 0 && awaited_settings_ == 0) return Report::answer;
  for (size_t at = 0; at < after.size(); at++) {
    TerminalReply reply{};
    size_t length = 0;
    if (match_reply(after.substr(at), reply, length) != ReplyMatch::whole) continue;
    if (reply.kind == ReplyKind::attributes) {
      return awaited_attributes_ > 0 ? Report::answer : Report::key;
    }
    // An answer asked before the report, or a report nearer the end.
    return Report::key;
  }
  // A terminal that has answered some of the questions before the report
  // answers in order, and gives no answer to the rest.
  return round_answered_ ? Report::answer : Report::undecided;
}

// Takes every whole awaited answer out of what is held, from its start, and
// adds what is keys to keys, up to an answer still coming or a report not
// yet judged, which stay held with all after them. A report nothing has
// yet shown to be a key or the terminal's waits for more bytes; given up,
// it is a key.
bool ReplySplitter::split(std::string_view bytes, std::string& keys, bool stop_at_last_report,
                          int64_t now_ns, int& row, int& column) {
  held_.append(bytes);
  size_t at = 0;
  bool reported = false;
  while (at < held_.size()) {
    if (!answers_awaited()) {
      keys.append(held_, at, std::string::npos);
      at = held_.size();
      break;
    }
    TerminalReply reply{};
    size_t length = 0;
    const ReplyMatch match = match_reply(std::string_view(held_).substr(at), reply, length);
    if (match == ReplyMatch::partial) break;
    if (match == ReplyMatch::whole && reply.kind == ReplyKind::cursor_position &&
        awaited_reports_ > 0) {
      const Report judged = judge_report(std::string_view(held_).substr(at + length));
      if (judged == Report::undecided) break;
      if (judged == Report::key) {
        keys.append(held_, at, length);
        at += length;
        continue;
      }
    }
    if (match == ReplyMatch::whole && take_answer(reply, now_ns)) {
      at += length;
      if (reply.kind == ReplyKind::cursor_position && awaited_reports_ == 0) {
        row = reply.first;
        column = reply.second;
        reported = true;
        if (stop_at_last_report) break;
      }
      continue;
    }
    keys += held_[at++];
  }
  held_.erase(0, at);
  return reported;
}

std::string ReplySplitter::keys_of(std::string_view bytes, int64_t now_ns) {
  std::string keys;
  int row = 0, column = 0;
  split(bytes, keys, false, now_ns, row, column);
  return keys;
}

bool ReplySplitter::take_lone_report(int64_t now_ns, int& row, int& column) {
  TerminalReply reply{};
  size_t length = 0;
  if (match_reply(held_, reply, length) != ReplyMatch::whole || length != held_.size() ||
      reply.kind != ReplyKind::cursor_position || !take_answer(reply, now_ns)) {
    return false;
  }
  row = reply.first;
  column = reply.second;
  held_.clear();
  return true;
}

std::string ReplySplitter::release_held() {
  std::string keys;
  keys.swap(held_);
  return keys;
}

}  // namespace platform

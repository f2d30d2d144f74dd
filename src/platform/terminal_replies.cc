#include "platform/terminal_replies.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char ESC = '\x1b';
// No answer the run asks for has a longer number, more parameter bytes
// (xterm's device attributes, the longest, take some 40) or a longer
// setting text; longer bytes are keys.
constexpr size_t MOST_DIGITS = 5;
constexpr size_t MOST_PARAMETER_BYTES = 128;
constexpr size_t MOST_INTERMEDIATES = 4;
constexpr size_t MOST_DATA_BYTES = 32;

bool is_parameter_byte(uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate_byte(uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final_byte(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The parameter string of a sequence (its bytes all 0x30 to 0x3F): an
// optional private marker first, then parameters split by ";", each of
// sub-parameters split by ":", each digits or empty. False where a marker
// stands elsewhere or a number is too long.
bool read_parameters(std::string_view text, ControlSequence& sequence) {
  size_t at = 0;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') sequence.private_marker = text[at++];
  if (at == text.size()) return true;  // no parameter at all
  int index = 0;
  bool first_part = true;  // before the parameter's first ":"
  int value = 0;
  size_t digits = 0;
  for (;; at++) {
    const bool end = at == text.size();
    const char byte = end ? ';' : text[at];
    if (byte >= '0' && byte <= '9') {
      if (++digits > MOST_DIGITS) return false;
      value = value * 10 + (byte - '0');
      continue;
    }
    if (byte != ';' && byte != ':') return false;  // a marker out of place
    if (first_part && index < ControlSequence::KEPT_PARAMETERS) {
      sequence.parameters[index] = digits > 0 ? value : ControlSequence::DEFAULT;
    }
    value = 0;
    digits = 0;
    first_part = byte == ';';
    if (byte == ';') index++;
    if (end) break;
  }
  sequence.parameter_count = index;
  return true;
}

// "top ; bottom r", the scrolling region, each number its default where
// left out; anything else gives 0 and 0.
void read_region(std::string_view text, int& top, int& bottom) {
  top = bottom = 0;
  if (text.empty() || text.back() != 'r') return;
  const std::string_view parameters = text.substr(0, text.size() - 1);
  ControlSequence region;
  for (char byte : parameters) {
    if (!is_parameter_byte(static_cast<uint8_t>(byte))) return;
  }
  if (!read_parameters(parameters, region) || region.private_marker != 0 ||
      region.parameter_count > 2) {
    return;
  }
  const int t = region.parameter(0, 1);
  const int b = region.parameter(1, REGION_TO_LAST_ROW);
  if (t < 1 || b <= t) return;
  top = t;
  bottom = b;
}

bool is_cursor_position(const ControlSequence& s) {
  return s.introducer == '[' && s.private_marker == 0 && s.intermediates.empty() &&
         s.final == 'R' && s.parameter_count <= 2;
}

bool is_mode(const ControlSequence& s) {
  return s.introducer == '[' && s.private_marker == '?' && s.intermediates == "$" && s.final == 'y';
}

bool is_attributes(const ControlSequence& s) {
  return s.introducer == '[' && s.private_marker == '?' && s.intermediates.empty() &&
         s.final == 'c';
}

bool is_setting(const ControlSequence& s) {
  return s.introducer == 'P' && s.private_marker == 0 && s.intermediates == "$" && s.final == 'r' &&
         s.parameter_count <= 1;
}

}  // namespace

int ControlSequence::parameter(int index, int default_value) const {
  if (index < 0 || index >= KEPT_PARAMETERS || index >= parameter_count) return default_value;
  return parameters[index] == DEFAULT ? default_value : parameters[index];
}

ReplyMatch match_control_sequence(std::string_view bytes, ControlSequence& sequence,
                                  size_t& length) {
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  if (bytes.empty() || bytes[0] != ESC) return ReplyMatch::none;
  if (bytes.size() == 1) return ReplyMatch::partial;
  if (bytes[1] != '[' && bytes[1] != 'P') return ReplyMatch::none;
  sequence = ControlSequence{};
  sequence.introducer = bytes[1];
  size_t at = 2;
  while (at < bytes.size() && is_parameter_byte(byte(at))) {
    if (at - 2 >= MOST_PARAMETER_BYTES) return ReplyMatch::none;
    at++;
  }
  // What has come of the parameters must be well formed, even when the
  // rest is still to come.
  if (!read_parameters(bytes.substr(2, at - 2), sequence)) return ReplyMatch::none;
  const size_t intermediates = at;
  while (at < bytes.size() && is_intermediate_byte(byte(at))) {
    if (at - intermediates >= MOST_INTERMEDIATES) return ReplyMatch::none;
    at++;
  }
  if (at == bytes.size()) return ReplyMatch::partial;
  if (!is_final_byte(byte(at))) return ReplyMatch::none;
  sequence.intermediates = bytes.substr(intermediates, at - intermediates);
  sequence.final = bytes[at++];
  if (sequence.introducer == 'P') {
    // The control string's text, up to the string terminator.
    const size_t data = at;
    for (;; at++) {
      if (at == bytes.size()) return ReplyMatch::partial;
      if (bytes[at] == ESC) break;
      if (byte(at) < 0x20 || byte(at) > 0x7E || at - data >= MOST_DATA_BYTES) {
        return ReplyMatch::none;
      }
    }
    sequence.data = bytes.substr(data, at - data);
    at++;
    if (at == bytes.size()) return ReplyMatch::partial;
    if (bytes[at++] != '\\') return ReplyMatch::none;
  }
  length = at;
  return ReplyMatch::whole;
}

ReplyMatch match_reply(std::string_view bytes, TerminalReply& reply, size_t& length) {
  ControlSequence s;
  size_t whole = 0;
  const ReplyMatch match = match_control_sequence(bytes, s, whole);
  // A control string whose head is no setting's is none at once, rather
  // than held while its text goes on (Alt+Shift+P, then typing).
  if (match == ReplyMatch::partial && s.final != 0 && !is_setting(s)) return ReplyMatch::none;
  if (match != ReplyMatch::whole) return match;
  if (is_cursor_position(s)) {
    reply = {ReplyKind::cursor_position, s.parameter(0, 1), s.parameter(1, 1)};
  } else if (is_mode(s)) {
    reply = {ReplyKind::mode, s.parameter(0, 0), s.parameter(1, 0)};
  } else if (is_attributes(s)) {
    reply = {ReplyKind::attributes, s.parameter(0, 0), s.parameter(1, 0)};
  } else if (is_setting(s)) {
    // The parameter says whether the request was valid, which terminals
    // have written both ways round; the text is what tells.
    reply.kind = ReplyKind::setting;
    read_region(s.data, reply.first, reply.second);
  } else {
    return ReplyMatch::none;
  }
  length = whole;
  return ReplyMatch::whole;
}

size_t whole_key_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  if (byte(0) == 0x1b) {
    if (bytes.size() == 1) return 0;
    if (bytes[1] == '[') {
      // Parameters and intermediates, then the final byte.
      for (size_t at = 2; at < bytes.size(); at++) {
        if (byte(at) >= 0x40 && byte(at) <= 0x7E) return at + 1;
        if (byte(at) < 0x20 || byte(at) > 0x3F) return at;  // broken off: what came is the key
      }
      return 0;
    }
    if (bytes[1] == 'O') return bytes.size() >= 3 ? 3 : 0;
    return 2;
  }
  // A UTF-8 lead byte says how many follow; a byte that is not one is a key
  // of its own.
  size_t length = 1;
  if (byte(0) >= 0xC2 && byte(0) <= 0xDF) length = 2;
  if (byte(0) >= 0xE0 && byte(0) <= 0xEF) length = 3;
  if (byte(0) >= 0xF0 && byte(0) <= 0xF4) length = 4;
  for (size_t at = 1; at < length; at++) {
    if (at == bytes.size()) return 0;
    if ((byte(at) & 0xC0) != 0x80) return at;
  }
  return length;
}

}  // namespace platform

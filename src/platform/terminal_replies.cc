#include "platform/terminal_replies.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char ESC = '\x1b';
// No answer the run asks for has a longer number or setting text; longer
// bytes are keys.
constexpr size_t MOST_DIGITS = 5;
constexpr size_t MOST_SETTING_BYTES = 32;

// Reads digits at at; false when there are too many. At the end of bytes
// the number may still go on: more_to_come says so.
bool read_digits(std::string_view bytes, size_t& at, int& value, size_t& digits) {
  value = 0;
  digits = 0;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
    if (++digits > MOST_DIGITS) return false;
    value = value * 10 + (bytes[at] - '0');
    at++;
  }
  return true;
}

// ESC [ row ; column R and ESC [ ? mode ; state $ y.
ReplyMatch match_control(std::string_view bytes, TerminalReply& reply, size_t& length) {
  size_t at = 2;
  if (at == bytes.size()) return ReplyMatch::partial;
  const bool mode = bytes[at] == '?';
  if (mode) at++;
  int first = 0, second = 0;
  size_t digits = 0;
  if (!read_digits(bytes, at, first, digits)) return ReplyMatch::none;
  if (at == bytes.size()) return ReplyMatch::partial;
  if (digits == 0 || bytes[at] != ';') return ReplyMatch::none;
  at++;
  if (!read_digits(bytes, at, second, digits)) return ReplyMatch::none;
  if (at == bytes.size()) return ReplyMatch::partial;
  if (digits == 0) return ReplyMatch::none;
  if (mode) {
    if (bytes[at++] != '$') return ReplyMatch::none;
    if (at == bytes.size()) return ReplyMatch::partial;
    if (bytes[at++] != 'y') return ReplyMatch::none;
  } else if (bytes[at++] != 'R') {
    return ReplyMatch::none;
  }
  reply = {mode ? ReplyKind::mode : ReplyKind::cursor_position, first, second};
  length = at;
  return ReplyMatch::whole;
}

// "top;bottom r", the scrolling region; anything else gives 0 and 0.
void read_region(std::string_view text, int& top, int& bottom) {
  top = bottom = 0;
  size_t at = 0;
  int t = 0, b = 0;
  size_t digits = 0;
  if (!read_digits(text, at, t, digits) || digits == 0) return;
  if (at == text.size() || text[at++] != ';') return;
  if (!read_digits(text, at, b, digits) || digits == 0) return;
  if (at + 1 != text.size() || text[at] != 'r' || t < 1 || b <= t) return;
  top = t;
  bottom = b;
}

// ESC P digits $ r text ESC backslash: the digit says whether the request
// was valid, which terminals have written both ways round; the text is what
// tells.
ReplyMatch match_setting(std::string_view bytes, TerminalReply& reply, size_t& length) {
  size_t at = 2;
  int validity = 0;
  size_t digits = 0;
  if (!read_digits(bytes, at, validity, digits)) return ReplyMatch::none;
  if (at == bytes.size()) return ReplyMatch::partial;
  if (bytes[at++] != '$') return ReplyMatch::none;
  if (at == bytes.size()) return ReplyMatch::partial;
  if (bytes[at++] != 'r') return ReplyMatch::none;
  const size_t text_start = at;
  for (;; at++) {
    if (at == bytes.size()) return ReplyMatch::partial;
    if (bytes[at] == ESC) break;
    if (bytes[at] < 0x20 || bytes[at] > 0x7E || at - text_start >= MOST_SETTING_BYTES) {
      return ReplyMatch::none;
    }
  }
  const std::string_view text = bytes.substr(text_start, at - text_start);
  at++;
  if (at == bytes.size()) return ReplyMatch::partial;
  if (bytes[at++] != '\\') return ReplyMatch::none;
  reply.kind = ReplyKind::setting;
  read_region(text, reply.first, reply.second);
  length = at;
  return ReplyMatch::whole;
}

// ESC [ ? digits ; digits ... c.
ReplyMatch match_attributes(std::string_view bytes, TerminalReply& reply, size_t& length) {
  size_t at = 2;
  if (at == bytes.size()) return ReplyMatch::partial;
  if (bytes[at++] != '?') return ReplyMatch::none;
  int numbers[2] = {0, 0};
  for (int count = 0;; count++) {
    int value = 0;
    size_t digits = 0;
    if (!read_digits(bytes, at, value, digits) || count > 32) return ReplyMatch::none;
    if (at == bytes.size()) return ReplyMatch::partial;
    if (digits == 0) return ReplyMatch::none;
    if (count < 2) numbers[count] = value;
    const char next = bytes[at++];
    if (next == 'c') break;
    if (next != ';') return ReplyMatch::none;
  }
  reply = {ReplyKind::attributes, numbers[0], numbers[1]};
  length = at;
  return ReplyMatch::whole;
}

}  // namespace

ReplyMatch match_reply(std::string_view bytes, TerminalReply& reply, size_t& length) {
  if (bytes.empty() || bytes[0] != ESC) return ReplyMatch::none;
  if (bytes.size() == 1) return ReplyMatch::partial;
  if (bytes[1] == '[') {
    const ReplyMatch control = match_control(bytes, reply, length);
    if (control == ReplyMatch::whole) return control;
    const ReplyMatch attributes = match_attributes(bytes, reply, length);
    if (attributes == ReplyMatch::whole) return attributes;
    const bool partial = control == ReplyMatch::partial || attributes == ReplyMatch::partial;
    return partial ? ReplyMatch::partial : ReplyMatch::none;
  }
  if (bytes[1] == 'P') return match_setting(bytes, reply, length);
  return ReplyMatch::none;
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

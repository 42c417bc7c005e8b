/*
 * valid_sequence_length does the byte-level UTF-8 checking, and both lossy decoding and
 * is_valid_utf8 rely on it. code_point_at uses it to decode one code point. trim walks code points
 * from both ends with code_point_at and previous_code_point_start. The remaining helpers work on
 * plain bytes.
 */
#include "util/text.h"

#include <array>
#include <cstdint>

namespace zarn {
namespace {

// Appended once for each maximal invalid subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is invalid. On failure
// `consumed` is the length of the maximal subpart that one U+FFFD replaces (at least 1).
size_t valid_sequence_length(std::string_view bytes, size_t pos, size_t& consumed) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(pos);
  consumed = 1;
  if (lead < 0x80) return 1;

  size_t length = 0;
  // These bounds apply to the second byte only; later continuation bytes always range over
  // 0x80-0xBF.
  uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 the second byte must be at least 0xA0, which excludes overlong forms. After 0xED
    // it must be at most 0x9F, which excludes surrogates.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // 0xF0 excludes overlong forms, and 0xF4 keeps the value at or below U+10FFFF. Leads 0x80-0xC1
    // and 0xF5 and up fall to the else.
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    // A sequence cut off by the end of `bytes` is invalid; consumed then covers only the bytes
    // that were present.
    if (pos + i >= bytes.size()) return 0;
    const uint8_t next = byte(pos + i);
    const uint8_t low = i == 1 ? second_low : 0x80;
    const uint8_t high = i == 1 ? second_high : 0xBF;
    if (next < low || next > high) return 0;
    // Grows with each accepted continuation byte. For E2 82 41, the 41 fails at i = 2, so consumed
    // is 2: one replacement covers E2 82, and 41 is read next.
    consumed = i + 1;
  }
  return length;
}

bool is_white_space(char32_t code_point) {
  static constexpr std::array<char32_t, 8> kOthers = {0x85,   0xA0,   0x1680, 0x2028,
                                                      0x2029, 0x202F, 0x205F, 0x3000};
  if ((code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20) return true;
  if (code_point >= 0x2000 && code_point <= 0x200A) return true;
  for (char32_t other : kOthers) {
    if (other == code_point) return true;
  }
  return false;
}

// Decodes the code point that starts at `pos` in valid UTF-8 and gives its length.
char32_t code_point_at(std::string_view text, size_t pos, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  size_t consumed = 0;
  length = valid_sequence_length(text, pos, consumed);
  if (length == 0) {
    // Each invalid byte counts as a one-byte U+FFFD here, unlike the maximal-subpart step used for
    // decoding.
    length = 1;
    return 0xFFFD;
  }
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Start of the code point that ends just before `end`.
size_t previous_code_point_start(std::string_view text, size_t end) {
  size_t start = end - 1;
  // Steps back over at most three continuation bytes, the most a valid sequence can have.
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(bytes, out);
  return out;
}

void append_utf8_lossy(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy the longest run of ASCII in one go: process output is mostly ASCII.
    size_t run = pos;
    while (run < bytes.size() && static_cast<uint8_t>(bytes[run]) < 0x80) ++run;
    out.append(bytes.data() + pos, run - pos);
    pos = run;
    if (pos >= bytes.size()) break;
    size_t consumed = 0;
    const size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length > 0) {
      out.append(bytes.data() + pos, length);
      pos += length;
    } else {
      out.append(kReplacement);
      pos += consumed;
    }
  }
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t consumed = 0;
    const size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 0;
    // Invalid bytes decode as U+FFFD, which is not white space, so trimming stops at them.
    if (!is_white_space(code_point_at(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t start = previous_code_point_start(text, end);
    size_t length = 0;
    const char32_t code_point = code_point_at(text, start, length);
    // Stops unless the bytes found form exactly one sequence ending at `end`. For "a\x80", start
    // steps back to 'a', whose length of 1 does not reach 2.
    if (start + length != end || !is_white_space(code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps, so a prefix longer than the text never matches and an empty prefix always does.
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      // There is always at least one piece: "" gives one empty piece, and "a,,b," gives a, "", b,
      // "".
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, found - start));
    start = found + 1;
  }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

}  // namespace zarn

// Small text helpers shared by every subsystem: UTF-8 decoding that never rejects input, trimming
// and splitting as the core's messages and git's output need them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Decodes bytes as UTF-8, replacing every invalid or truncated sequence with U+FFFD (one
// replacement per maximal invalid subpart, as the Unicode standard recommends). Valid input comes
// back byte for byte.
std::string decode_utf8_lossy(std::string_view bytes);

// The same, appended to `out`, for callers that decode a stream chunk by chunk into one buffer.
void append_utf8_lossy(std::string_view bytes, std::string& out);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (ASCII white space, NBSP, and the other
// White_Space code points), as a user or git would expect of "trimmed".
std::string_view trim(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);

// Splits at every occurrence of the separator; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char separator);

// Joins with the separator between the pieces.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace zarn

// Standard base64 (RFC 4648 alphabet, "=" padding), as terminal output travels to the page.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

std::string encode_base64(std::string_view bytes);

// Appends the encoding to `out` instead of building a new string, so a reader that encodes every
// chunk can reuse one buffer.
void append_base64(std::string_view bytes, std::string& out);

// The bytes of standard-padded base64 text; characters outside the alphabet (padding, line ends)
// are skipped, never an error.
std::string decode_base64(std::string_view text);

}  // namespace zarn

/*
 * Rejects deeply nested JSON before parsing. One pass tracks whether it is inside a string and
 * whether the last character was a backslash, counts brackets only outside strings, and stops as
 * soon as the depth passes the limit.
 */
#include "core/json_nesting.h"

namespace zarn {

Status check_json_nesting(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonNesting) return Error{std::string(kNestedTooDeeplyMessage)};
        break;
      case ']':
      case '}':
        // Clamped at zero, so stray closers before the openers cannot offset them.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

Result<Json> parse_json_file_text(std::string_view text) {
  if (!check_json_nesting(text)) return Error{std::string(kNestedTooDeeplyReason)};
  // Parses without exceptions: bad text gives a discarded value rather than a throw.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return Error{std::string(kNotJsonReason)};
  return value;
}

}  // namespace zarn

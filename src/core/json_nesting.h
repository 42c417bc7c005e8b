// The one nesting limit for JSON that comes in through a door (a WebSocket frame, a message of the
// window's page, the arguments of `zarn call`) or from a file the core reads (the store files, the
// records of agent runs and recovery copies, a JSON file the page imports).
//
// Copying, printing and comparing a parsed value recurse once per level, so a value nested a
// hundred thousand levels deep would overflow the stack long after it was parsed. The limit is
// therefore checked on the raw text, by one pass that counts open arrays and objects (skipping
// strings and their escapes) without recursion or allocation, before the text is parsed at all.
// Text that is not JSON passes this check unchanged; the parser judges it afterwards.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "util/result.h"

namespace zarn {

inline constexpr size_t kMaxJsonNesting = 128;
inline constexpr std::string_view kNestedTooDeeplyMessage = "Invalid message: nested too deeply";

// Fails with kNestedTooDeeplyMessage when an array or object in the text lies more than
// kMaxJsonNesting levels deep (the outermost value is level 1).
Status check_json_nesting(std::string_view text);

// The JSON text of a file, parsed once check_json_nesting has passed it. Fails with the reason
// alone, for the caller to say which file: kNestedTooDeeplyReason, or kNotJsonReason for text that
// does not parse.
inline constexpr std::string_view kNestedTooDeeplyReason = "nested more than 128 levels deep";
static_assert(kMaxJsonNesting == 128, "kNestedTooDeeplyReason names the limit");
inline constexpr std::string_view kNotJsonReason = "not valid JSON";
Result<Json> parse_json_file_text(std::string_view text);

}  // namespace zarn

// Card ids become folder names (the worktree) and file names (the prompt file). Before any path
// is formed from one, it must pass this check: 1 to 64 characters, each a letter, a digit, "_"
// or "-". Anything else fails with "Invalid card id.", so no id can climb out of its folder or
// smuggle in a separator.
#pragma once

#include <string_view>

#include "util/result.h"

namespace zarn {

inline constexpr std::string_view kInvalidCardIdMessage = "Invalid card id.";

Status validate_card_id(std::string_view card_id);

}  // namespace zarn

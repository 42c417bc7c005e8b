// Reading this process's environment. The core never changes its own environment; every read
// goes through here so that there is one place to look.
#pragma once

#include <optional>
#include <string>

namespace zarn {

// The variable's value when it is set and valid UTF-8 (an empty value counts as set); otherwise
// nothing.
std::optional<std::string> environment_text(const char* name);

// The same, but an empty value counts as unset.
std::optional<std::string> environment_text_non_empty(const char* name);

}  // namespace zarn

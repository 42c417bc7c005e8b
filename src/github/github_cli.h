// Finding the GitHub command-line tool. Zarn never talks to GitHub itself: `gh` holds the user's
// login and does every request, started by the full path found here so that a sparse search
// path in a graphical session does not matter.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

inline constexpr const char* kGithubCliMissingMessage =
    "GitHub CLI not found. Install it (`sudo apt install gh`) and run `gh auth login`.";

// The full path of `gh` (resolve_cli_path_optional), or kGithubCliMissingMessage.
Result<std::string> find_github_cli();

// The same lookup for another tool name, so a test can ask for one that exists nowhere.
Result<std::string> find_github_cli_named(const std::string& tool_name);

}  // namespace zarn

// Whether a caller's text may be used as a branch name, by the rules `git check-ref-format
// --branch` applies: a branch is never read as an option ("-D"), never names a revision range
// ("a..b") or a reflog ("x@{1}"), and never collides with git's own files ("x.lock").
//
// Checked before any git process sees the name, so a name git would reject (or read as something
// else) stops an operation before it has changed anything.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace zarn {

// True when `name` is a valid branch name (the part after "refs/heads/").
bool is_valid_branch_name(std::string_view name);

// Refuses an invalid branch name with a message naming it.
Status check_branch_name(std::string_view name);

// Refuses a base branch (or other revision a card starts from) that git would take as an option or
// that is no valid branch name.
Status check_base_branch(std::string_view name);

}  // namespace zarn

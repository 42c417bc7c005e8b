// The structured diff as the straightforward algorithm computes it: against the merge base of the
// base branch and HEAD, one `git diff <merge base> -- <paths>` per changed file (both paths of a
// rename) and one `git diff --no-index /dev/null <path>` per untracked file, one after another,
// each path handed to git as a pattern, just as listed. It is the yardstick that the
// core's batched diff must match file for file (differential tests) and beat (bench/diff).
#pragma once

#include <string>

#include "core/records.h"

namespace zarn::testing {

DiffReviewData per_file_structured_diff(const std::string& worktree, const std::string& base);

}  // namespace zarn::testing

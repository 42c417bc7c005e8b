// The uncommitted work of a git worktree as one patch: changes to tracked files, staged or not,
// and new files git does not ignore, against the worktree's HEAD, without the files its setup
// command left untouched since (git/setup_changes.h). The user's own index is never
// touched: a copy of it takes the new files, so the patch is made against a temporary index.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace zarn {

// Whether `folder` is the top of a git working tree (its own, not one that merely contains it).
bool is_worktree_top(const std::string& folder);

// The commit the worktree's HEAD names; nothing on an unborn branch.
std::optional<std::string> worktree_head(const std::string& worktree);

// Writes the patch to `patch_file` (binary-safe, the form `git apply` takes in the worktree's
// top folder) using `scratch_index` as the temporary index. Answers whether there was anything:
// with no changes the patch file is removed again.
Result<bool> write_changes_patch(const std::string& worktree, const std::string& patch_file,
                                 const std::string& scratch_index);

// The worktree's ignored files (every file, not the folders), relative to its top.
Result<std::vector<std::string>> ignored_files(const std::string& worktree);

}  // namespace zarn

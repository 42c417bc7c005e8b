// Comparing and relating the paths of projects, repositories and worktrees.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

// The fully resolved path (links, "." and ".." gone, absolute) when it exists; else the resolved
// parent joined with the last component when only the parent exists (a worktree about to be
// created); else the input unchanged. Never fails.
std::string canonicalize_path(const std::string& path);

// True when the two paths are equal component by component ("a/b/" equals "a//b"), or when both
// resolve to the same place. Two paths that differ as written and cannot both be resolved are
// never equal.
bool paths_equal(const std::string& a, const std::string& b);

// Where the project folder sits inside the repository: "" at the root, "packages/web" two levels
// below. Fails with "Project path <p> is not inside git repository root <r>" (both canonical).
Result<std::string> project_path_within_git_root(const std::string& git_root,
                                                 const std::string& project_path);

}  // namespace zarn

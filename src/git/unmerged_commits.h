// Commits that would be lost with a branch or a worktree: those reachable from what goes (the
// branch being deleted, the HEAD of the worktree being removed) and from no other branch,
// remote-tracking branch or tag. They are kept as a git bundle that lists what goes as its refs
// and the other tips as prerequisites, so the bundle holds exactly the commits at risk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace zarn {

struct UnmergedCommits {
  std::vector<std::string> tips;      // refs to keep ("refs/heads/zarn/42", "HEAD")
  std::vector<std::string> excluded;  // commits of every other ref
  uint32_t count = 0;
};

// In the repository (or worktree) at `directory`: the commits reachable from the branch that is
// to be deleted (when given and it exists) and from HEAD (when `include_head`), and from no other
// ref.
Result<UnmergedCommits> find_unmerged_commits(const std::string& directory,
                                              const std::optional<std::string>& deleted_branch,
                                              bool include_head);

// `git bundle create` of those commits.
Status write_bundle(const std::string& directory, const UnmergedCommits& commits,
                    const std::string& bundle_file);

}  // namespace zarn

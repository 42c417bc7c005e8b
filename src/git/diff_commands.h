// The commands of the branch diff: get_branch_diff_structured (the review screen),
// get_diff_stats (the card's line counts) and get_branch_diff (one titled text). All three take
// the same arguments, in this order: projectPath, baseBranch, branchName, worktreePath, cardId,
// usesGit, sinceMs.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> diff_commands();

}  // namespace zarn

// The commands of the card workspaces: worktrees (create_worktree, resolve_worktree_path_command,
// resolve_workspace_paths_command), stale worktrees (list_stale_worktrees,
// cleanup_stale_worktrees), merging and updating (merge_and_cleanup, discard_worktree,
// update_worktree_from_base, abort_worktree_merge) and the sync status (get_branch_sync_status).
// Each handler takes its typed arguments from the dispatcher and answers with the operation's
// own value or message.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> workspace_commands();

}  // namespace zarn

// Card worktrees outlive their cards when a card is deleted, sent back to the task column or
// finished without merging. These two operations let the user find and remove them (Settings):
// a card worktree is stale when its branch ("zarn/<id>" or "oskel/<id>") names a card that the
// page no longer considers active. Worktrees on other branches, and detached ones, are never
// stale; the project's own checkout is judged like any other worktree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

// The card worktrees of the project whose card id is not in `active_card_ids` (exact comparison),
// in git's order. A folder that is not a git repository has none. With `board_projects` (the
// project folders on the board), then the ready worktrees of repositories none of them belongs to
// (git/ready_pool_record.h), without a branch.
Result<std::vector<StaleWorktree>> list_stale_worktrees(
    const std::string& project, const std::vector<std::string>& active_card_ids,
    const std::optional<std::vector<std::string>>& board_projects = std::nullopt);

// Removes each given worktree (forced, after a recovery copy of whatever of it is on no other
// branch) and deletes the branch the listing showed checked out there (forced, merged or not),
// then prunes registrations whose folders are gone. Only validation, the repository check, the
// listing, the worktree check and a recovery copy that cannot be saved can fail: a path that is
// neither gone already nor a card worktree of the project ("Not a worktree of this project:
// <path>") stops the whole call before anything is removed. Every removal is best-effort, all of it
// under the repository's lock, and the answer is the number of paths processed. The project's
// ready worktrees (git/ready_worktrees.h) go too, and so does any given path that is a ready
// worktree of a repository off the board (as list_stale_worktrees gave it).
Result<uint32_t> cleanup_stale_worktrees(const std::string& project,
                                         const std::vector<std::string>& worktree_paths);

}  // namespace zarn

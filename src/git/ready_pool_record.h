// The repositories whose ready worktrees (git/ready_worktrees.h) Zarn has made, remembered in the
// data folder, so that the pool of a project since taken off the board can still be found and
// removed by the stale clean-up: nothing else leads back to a repository the board forgot.
//
// The file "ready-pools" holds the repositories' top folders, each ended by a NUL. It is read only
// when it is a regular file, and replaced whole (util/atomic_file.h). Two processes recording at
// the same moment may lose one entry; the next refill of that pool records it again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

// Remembers the repository whose top folder is `root` (idempotent).
void remember_ready_pool(const std::string& root);

// The ready worktrees of remembered repositories that none of `board_projects` (project folders)
// belongs to, as stale worktrees without a branch. Repositories whose pool folder is gone are
// forgotten.
std::vector<StaleWorktree> list_ready_worktrees_off_the_board(
    const std::vector<std::string>& board_projects);

// The top folder of the remembered repository whose pool holds `path`, if any.
std::optional<std::string> remembered_pool_holding(const std::string& path);

}  // namespace zarn

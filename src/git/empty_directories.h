// Git does not track folders, so a folder an agent created but left empty would vanish from a
// commit, a merge or a pull request. Giving each empty folder an empty ".gitkeep" makes it visible.
// Only a card's own worktree gets them (a CardWorktree is checked to be one), and no ".git"
// folder, at any depth, is entered. The walk goes folder by folder through descriptors and never
// follows a link, so no folder name (one holding a line break and a path, say) and no link leads
// a marker outside the worktree.
#pragma once

#include "git/worktree_guard.h"
#include "util/result.h"

namespace zarn {

// Puts an empty ".gitkeep" into every empty folder of the worktree outside any ".git", innermost
// first. A worktree whose folder is gone is left alone and counts as success.
Status materialize_empty_directories(const CardWorktree& worktree);

}  // namespace zarn

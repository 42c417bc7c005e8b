// Bringing a recovery copy back, byte for byte: tracked and untracked changes, ignored files and
// unmerged commits as they were when the copy was made. The copy itself stays until the user
// deletes it.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

// With an empty `target_folder`: into the copy's own project, as a new branch
// "recovered/<copy id>" checked out in a new worktree "zarn-worktrees/recovered-<copy id>" beside
// the card worktrees (a suffix "-2", ... when those names are taken). The branch starts at the
// saved commits (fetched from the bundle) or at the commit the work was based on; the changes are
// applied uncommitted and the archived files unpacked.
//
// With a `target_folder` (an existing folder the user chose): into a new folder named after the
// copy inside it, holding the files of the work without git history: the tree of the commit the
// work was based on (taken from the project's repository), the changes and the archived files.
//
// Answers the folder the work is in now. A restore that fails on the way removes what it made and
// answers why; the copy is untouched either way.
Result<std::string> restore_recovery(const std::string& id, const std::string& target_folder);

}  // namespace zarn

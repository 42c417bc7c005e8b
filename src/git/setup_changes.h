// What a worktree's setup command changed, so that it is never taken for the card's work.
//
// Right after the setup command has run, record_setup_changes notes every file the setup created,
// changed or deleted, as `git add --all` sees them (ignored files never count), with the version
// it left, in "zarn-setup-changes" of the worktree's own git folder, beside the commit the setup
// ran on. Only object names are noted, never objects, so nothing depends on git keeping them; the
// note goes with the worktree's git folder when the worktree is removed, and stays with it when a
// ready worktree is moved to a card's place.
//
// Later, untouched_setup_files names those of the files that still hold setup's version: the line
// counts, the review, the commit of the card's work and its recovery patch leave them out. A file
// the agent changed after setup (even back to what it was before) counts with its whole change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zarn {

// Notes what the setup that has just run changed in the worktree (its top folder). Nothing is
// noted when it changed nothing git sees.
Status record_setup_changes(const std::string& worktree);

// The files (raw paths from the worktree's top) whose version in `staged_index`, an index file
// of the worktree holding every change staged, is still the one setup left. Empty when setup
// changed nothing git sees, or nothing was noted.
std::vector<std::string> untouched_setup_files(const std::string& worktree,
                                               const std::string& staged_index);

// The same, staging the worktree's changes in a scratch copy of its index first. Costs no git run
// when setup changed nothing.
std::vector<std::string> untouched_setup_files(const std::string& worktree);

// Sets the entries of `paths` in the index file back to their version in `revision`, removing
// those `revision` lacks, so that a commit or patch made from it leaves them out. Names are taken
// literally; `revision` is one the caller names ("HEAD"), never an outside input.
Status leave_out_of_index(const std::string& worktree, const std::vector<std::string>& paths,
                          const std::string& revision, const std::string& index_file);

// Before `incoming` (a commit about to be merged into the worktree) comes in: the files setup left
// untouched that `incoming` changed since it parted from HEAD go back to HEAD's version (or away,
// where HEAD has none), since setup's own version of them would keep the merge out. The next setup
// makes them again.
Status give_way_to_merge(const std::string& worktree, const std::string& incoming);

// Keeps the log lines of a setup run ahead of any card (a ready worktree's) in the worktree's own
// git folder, for the card that takes the worktree to show.
Status keep_setup_output(const std::string& worktree, std::string_view lines);

// Those lines; nothing when none were kept.
std::optional<std::string> kept_setup_output(const std::string& worktree);

// The worktree's own index file.
Result<std::string> worktree_index_file(const std::string& worktree);

}  // namespace zarn

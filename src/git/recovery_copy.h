// Saving a recovery copy of a card's work before Zarn destroys it.
//
// Every place that removes or resets a card's worktree, or deletes its branch, first hands what is
// about to go to save_recovery_copy: discarding, the clean-up after a merge or a pull request,
// stale clean-up, and replacing what stands in the way of a new run. The copy keeps what exists
// nowhere else:
//  - changes.patch: uncommitted changes and untracked files of a worktree, against its HEAD;
//  - ignored-files.tar: the files git ignores in it (".env", notes), except those the project
//    folder holds just the same (a restore finds them there) and rebuildable folders;
//  - files.tar: every file of a folder that is no git worktree (a re-cloned project's old card
//    folder), rebuildable folders left out;
//  - commits.bundle: commits of the deleted branch (and of the worktree's HEAD) on no other
//    branch, remote-tracking branch or tag.
// When none of these holds anything, nothing is written. The caller destroys only after a
// successful answer: a failure to save is the caller's failure, and the work stays in place.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace zarn {

struct WorkToRemove {
  std::string project;                    // any folder of the repository
  std::string card_id;                    // names the copy
  std::optional<std::string> card_title;  // how the page names the card, when it said
  std::optional<std::string> worktree;    // the folder about to be removed or replaced
  std::optional<std::string> branch;      // the branch about to be deleted
  std::string reason;                     // "discarding the card", "stale worktree clean-up", ...
};

// The folder of the saved copy, or nothing when nothing would be lost. The error reads
// "Could not save a recovery copy of <what>, so it was left in place: <why>".
Result<std::optional<std::string>> save_recovery_copy(const WorkToRemove& work);

// save_recovery_copy named with the branch's card id, else the folder's name.
Result<std::optional<std::string>> save_card_work(const std::string& project,
                                                  const std::optional<std::string>& worktree,
                                                  const std::optional<std::string>& branch,
                                                  const std::string& reason,
                                                  const std::optional<std::string>& card_title);

// save_card_work for callers that only need to know whether they may go on.
Status save_before_removal(const std::string& project, const std::optional<std::string>& worktree,
                           const std::optional<std::string>& branch, const std::string& reason);

}  // namespace zarn

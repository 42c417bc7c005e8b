// Ending or refreshing a card's work: merging its branch into the project folder, throwing it
// away, and bringing its worktree up to date with the base branch.
//
// The merge happens in the user's own checkout, so it runs only when that folder has the base
// branch checked out and no uncommitted changes to tracked files, and a merge that fails there is
// always aborted: the project folder is never left mid-merge. An update from the base branch, by
// contrast, leaves its conflicts in the card's worktree (MERGE_HEAD present) for the user or the
// agent to resolve; until then the card cannot be merged.
//
// The pieces below the commands are shared with pull requests and the sync status:
// commit_worktree_changes, worktree_merge_in_progress, unresolved_conflicts and the messages.
// Commits follow the user's git configuration (identity, signing, hooks). Every command holds the
// repository's lock (git/repository_lock.h) while it changes anything, so merges, updates and
// worktree changes of one repository run one after another. A worktree path is written to only
// when it is a card worktree of the project (git/worktree_guard.h); otherwise the command fails
// with "Not a worktree of this project: <path>" before anything is staged or committed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

inline constexpr std::string_view kDirtyProjectMessage =
    "Your project folder has uncommitted changes. Commit or stash them before merging this task "
    "so the merge can't mix with your work in progress.";
inline constexpr std::string_view kUpdatePendingMessage =
    "An update from the default branch is still in progress in this task's worktree. Resolve its "
    "conflicts (or abort the update) before merging.";
inline constexpr std::string_view kMergeConflictMessage =
    "This branch conflicts with the default branch. Open Review Diff and use “Update from main” to "
    "bring the branch up to date (Zarn can ask the agent to resolve the conflicts), then merge "
    "again.";
inline constexpr std::string_view kWorktreeGoneMessage = "Worktree no longer exists for this task.";

// "Your project folder has “<current>” checked out, not “<base>”. Switch back to “<base>” before
// merging this task."
std::string wrong_branch_message(const std::string& current_branch, const std::string& base_branch);

// Stages every change in the worktree (new and deleted files included), except the files its
// setup command left untouched since (git/setup_changes.h), and commits it with the message.
// Answers whether a commit was made: false when there was nothing to commit. A merge in progress in
// the worktree is concluded by this commit. Errors are git's own messages (an empty message
// refused, no author identity configured, a hook that failed, ...).
Result<bool> commit_worktree_changes(const std::string& worktree, const std::string& message);

// Whether a merge is unfinished in the worktree (MERGE_HEAD exists). No for a path where nothing
// exists, and for any failure of git. Never fails.
bool worktree_merge_in_progress(const std::string& worktree);

// The lines of the text, each trimmed, empty ones dropped, in order, duplicates kept.
std::vector<std::string> parse_conflict_files(std::string_view text);

// The paths with unresolved conflicts in the working tree at `directory`, in git's order; empty
// when git fails.
std::vector<std::string> unresolved_conflicts(const std::string& directory);

// The project folder must have `base_branch` checked out (an empty base skips this check) and no
// uncommitted changes to tracked files; untracked files do not count.
Status ensure_main_checkout_ready(const std::string& project, const std::string& base_branch);

// Commits what the card's worktree holds, merges the card's branch into the project folder, then
// removes the worktree and deletes the branch. With `uses_git` false nothing is done: the agent
// worked in the project folder itself. A conflicting merge is aborted and answers the
// merge-conflict message; the card's worktree keeps the commit just made. `card_title` names the
// recovery copy of what the merge does not take along (ignored files).
Status merge_and_cleanup(const std::string& project, const std::string& branch,
                         const std::string& worktree_path, const std::string& commit_message,
                         bool uses_git, const std::string& base_branch,
                         const std::optional<std::string>& card_title = std::nullopt);

// Removes the card's worktree (forced) and deletes its branch (forced, unmerged or not), also when
// the worktree's folder was deleted by hand. Missing worktrees and branches are no failure; a
// folder at the card's place that is not its worktree is refused (only folders holding nothing but
// empty folders, left by a start that failed, are removed). Answers the folder of the recovery
// copy kept first (named with `card_title`), or nothing when nothing would have been lost.
Result<std::optional<std::string>> discard_worktree(
    const std::string& project, const std::string& branch, const std::string& worktree_path,
    bool uses_git, const std::optional<std::string>& card_title = std::nullopt);

// Commits the worktree's pending work, then merges the base branch into it. Conflicts are left in
// progress in the worktree and answered as `merged` false with their paths; any other failed merge
// is aborted and answers git's message.
Result<WorktreeUpdateResult> update_worktree_from_base(const std::string& project,
                                                       const std::string& worktree,
                                                       const std::string& base_branch,
                                                       const std::string& commit_message);

// Abandons an unfinished update in the worktree (`git merge --abort`); git's message on failure.
// Only a card worktree of the repository the folder belongs to is touched.
Status abort_worktree_merge(const std::string& worktree);

}  // namespace zarn

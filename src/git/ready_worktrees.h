// Worktrees made ready before any card asks for one, so that a start takes one instead of
// checking out the whole repository.
//
// A ready worktree lives in "zarn-worktrees/.ready/" beside the repository, on a detached head at
// the base branch's tip, with the project's sparse folders checked out and its local files copied
// (the setup command is run by whoever keeps the pool, agent/ready_pool.h). Its folder name starts
// with the fingerprint of everything it was prepared for (the base branch and the worktree
// settings), so a change of settings makes the old ones useless rather than wrong. One being
// prepared carries ".preparing-<pid>" after its name until it is complete; one left so by a Zarn
// process that has ended is thrown away.
//
// Taking one moves it to the card's place (a rename git is told of) and creates the card's branch
// there at the commit it already has, which touches no file; local files the project changed
// since they were copied are copied again (the names copied are kept in the worktree's own git
// folder, so no search of the project is made on the way to the agent; the pool's refill picks up
// files the project has gained since). Only one whose head is still the base branch's tip is
// taken, and only one that `git status` shows as it did when it was made ready (nothing edited,
// nothing planted since); the others are stale and go at the next refill.
//
// Ready worktrees hold nothing of the user's, so they are removed without a recovery copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/worktree.h"
#include "git/worktree_setup.h"
#include "util/result.h"

namespace zarn {

// What a ready worktree is prepared for.
struct ReadyRecipe {
  std::string base_branch;
  WorktreeSetup setup;
};

// A hexadecimal fingerprint of the recipe, the same in every run of Zarn.
std::string ready_fingerprint(const ReadyRecipe& recipe);

// "<git root>/../zarn-worktrees/.ready", canonicalized (it need not exist).
Result<std::string> ready_folder(const std::string& project);

// The complete ready worktrees prepared for `recipe` whose head is the base branch's tip, oldest
// name first.
Result<std::vector<std::string>> list_ready_worktrees(const std::string& project,
                                                      const ReadyRecipe& recipe);

// Adds one worktree for `recipe` at the base branch's tip and prepares its files; gives its folder
// while still marked as being prepared. The caller runs the setup command there, then calls
// finish_ready_worktree (or remove_ready_worktree when the setup failed).
Result<std::string> add_ready_worktree(const std::string& project, const ReadyRecipe& recipe);

// Marks a prepared worktree complete, giving its final folder.
Result<std::string> finish_ready_worktree(const std::string& project, const std::string& preparing);

// Removes one worktree of the pool (forced; nothing of the user's is in it).
void remove_ready_worktree(const std::string& project, const std::string& folder);

// Removes every worktree of the pool that cannot be taken for `recipe`: another fingerprint, a head
// that is no longer the base branch's tip, or one left half-prepared by an ended process. With no
// recipe, removes the whole pool (the project's clean-up). Gives the number removed.
size_t remove_unusable_ready_worktrees(const std::string& project,
                                       const std::optional<ReadyRecipe>& recipe);

// Removes the ready worktrees for `recipe` beyond the first `count`; gives the number removed.
size_t trim_ready_worktrees(const std::string& project, const ReadyRecipe& recipe, size_t count);

// The disk space the project's pool takes (every folder in it, complete or not), in bytes.
uint64_t ready_worktrees_disk_usage(const std::string& project);

// Brings the local files of the `ready` worktrees (as list_ready_worktrees gives them) up to date
// with the project's: new ones copied, changed ones copied again (a start refreshes only those it
// was prepared with). One whose files cannot be copied is removed; gives those still ready.
std::vector<std::string> refresh_ready_copies(const std::string& project, const ReadyRecipe& recipe,
                                              std::vector<std::string> ready);

// Moves a ready worktree for `recipe` standing at `tip` (the base branch's tip) to `destination`
// and creates `branch` there. False when none is ready or the move fails (the caller then creates
// the worktree the usual way). The caller holds the repository's lock, has made sure `branch` does
// not exist and nothing is at `destination`, and hands over the repository's worktree listing.
bool take_ready_worktree(const std::string& project, const ReadyRecipe& recipe,
                         const std::string& branch, const std::string& destination,
                         const std::string& tip, const std::vector<WorktreeEntry>& listing);

}  // namespace zarn

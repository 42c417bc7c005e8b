// Where a card's worktree lives and how it comes into being.
//
// For a repository whose top-level folder is R, the card C works in R/../zarn-worktrees/C (one
// shared "zarn-worktrees" folder beside the repository) on the branch "zarn/C", created from the
// project's base branch when it does not exist yet. The core keeps no record of any of this:
// every operation derives the state from `git worktree list` and the disk, so a worktree deleted
// by hand or a branch checked out elsewhere is repaired on the way.
//
// Card ids pass validate_card_id (util/card_id.h) before any path is formed from them; an id
// that fails ends the operation with "Invalid card id.". Branch names, base branches and paths
// reach git as option values or after "--end-of-options", so none of them can act as an option.
//
// Whatever adds, removes or prunes worktrees holds the repository's lock (git/repository_lock.h),
// so two calls for the same card run one after the other. Nothing here touches a folder that is
// not Zarn's (git/worktree_guard.h): the user's own worktrees, another repository's worktree at
// the card's place, a folder of files, or a "zarn-worktrees" folder of another user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "git/worktree_setup.h"
#include "util/result.h"

namespace zarn {

// One worktree as `git worktree list --porcelain` reports it: the path as git prints it, the
// checked-out branch without "refs/heads/" (nothing for a detached head or a bare entry), the
// checked-out commit (empty when there is none), and whether git calls its registration prunable
// (its folder is gone).
struct WorktreeEntry {
  std::string path;
  std::optional<std::string> branch;
  std::string head;
  bool prunable = false;

  bool operator==(const WorktreeEntry&) const = default;
};

// Parses porcelain output: "worktree <path>" starts an entry, "branch <ref>" names its branch
// (every leading "refs/heads/" removed), "HEAD <commit>" its commit, "prunable" (with or without
// a reason) marks it; all other lines are ignored. "\r\n" counts as "\n".
std::vector<WorktreeEntry> parse_worktree_listing(std::string_view porcelain);

// `git worktree list --porcelain` in the repository, parsed, in git's order.
Result<std::vector<WorktreeEntry>> list_worktrees(const std::string& repository);

// The same listing without prunable registrations: when git reports one, `git worktree prune`
// runs first and the repository is listed again. The caller holds the repository's lock.
Result<std::vector<WorktreeEntry>> list_worktrees_pruned(const std::string& repository);

// `git worktree remove --force` of the path; the outcome is ignored (uncommitted work there is
// lost).
void remove_worktree_at(const std::string& repository, const std::string& worktree);

// The card id a branch belongs to: the rest after "zarn/" or after "oskel/" (the earlier
// product's prefix); possibly empty. Any other branch, or one of 4 characters or fewer, has none.
std::optional<std::string> card_id_from_branch(std::string_view branch);

// The card's worktree folder: canonicalize_path(<git root> + "/../zarn-worktrees/" + card). Before
// "zarn-worktrees" exists the literal "/../" stays in the answer. Nothing is created.
Result<std::string> resolve_worktree_path(const std::string& project, const std::string& card_id);

// The folder merge and discard work on: the card's worktree path when the branch carries a card
// id; otherwise the caller's path canonicalized ("Worktree path is required." when it is blank).
Result<std::string> resolve_worktree_for_branch(const std::string& project,
                                                const std::string& branch,
                                                const std::string& known_path);

// The agent's folder inside a worktree: the worktree itself for an empty sub-path, otherwise
// worktree/sub; canonicalized either way.
std::string join_worktree_agent_dir(const std::string& worktree, const std::string& sub_path);

// Makes sure the branch is not checked out in a worktree other than `worktree`: another card
// folder of the repository holding it is force-removed (its work saved as a recovery copy first),
// until the walk meets the branch at `worktree` itself. The branch checked out in the main working
// tree or in a worktree outside "zarn-worktrees" is refused with a message naming that worktree,
// which is left as it is. `entries` is the repository's listing, taken under the repository's
// lock, which the caller holds. Gives whether `worktree` itself is a registered worktree (what it
// removes never is).
Result<bool> reconcile_worktree_for_branch(const std::string& project, const std::string& branch,
                                           const std::string& worktree,
                                           const std::vector<WorktreeEntry>& entries);

// The card's worktree path, after making sure the worktree exists: an already registered one is
// given back as it is (its branch is not compared, the base is not used); otherwise the folders
// the page made in advance, or a forgotten worktree of this repository, are deleted and `git
// worktree add` checks out the branch there, creating it at the base branch's tip when it does not
// exist. Another repository's worktree or a folder holding files at the card's place is refused,
// naming it, and left alone. Errors of `git worktree add` are git's own message.
Result<std::string> ensure_worktree(const std::string& project, const std::string& card_id,
                                    const std::string& branch, const std::string& base_branch);

// ensure_worktree, making a worktree it adds ready as `setup` asks: only the sparse folders
// checked out, then the included local files copied (the setup command is the caller's). A
// worktree whose preparation fails is removed again, so the next start prepares it afresh. When
// the project keeps ready worktrees and the branch is new, one of those is taken instead
// (git/ready_worktrees.h); its setup command has run already.
struct EnsuredWorktree {
  std::string path;
  bool created = false;     // the worktree was made or taken for this start
  bool from_ready = false;  // it was taken ready, its setup command already run
  std::string head;         // the commit checked out, when known without asking git
};
Result<EnsuredWorktree> ensure_prepared_worktree(const std::string& project,
                                                 const std::string& card_id,
                                                 const std::string& branch,
                                                 const std::string& base_branch,
                                                 const WorktreeSetup& setup);

// The folder an agent of this card runs in: the same sub-folder of the worktree as the project
// folder occupies in its repository.
Result<std::string> resolve_agent_cwd(const std::string& project, const std::string& worktree);

// Where the card's worktree is and where its agent will run, before the run starts. For a project
// that is not a git repository both are the project folder itself. For a repository the agent
// folder is created (with its parents) so the page can show it at once; ensure_worktree later
// replaces that placeholder with the real worktree. Refused like ensure_worktree when the card's
// place holds something foreign.
Result<WorkspacePaths> resolve_workspace_paths(const std::string& project,
                                               const std::string& card_id);

}  // namespace zarn

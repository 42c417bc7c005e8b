// Which folders Zarn may write to, reset or remove as a card's worktree.
//
// A card worktree is a worktree registered to the project's repository (`git worktree list`), not
// the repository's main working tree nor the project's own checkout, lying directly in that
// repository's "zarn-worktrees" folder. Only require_card_worktree makes a CardWorktree, and the
// operations that write into a card's folder (committing it, merging into it, putting ".gitkeep"
// files into it) take one, so they cannot be handed the user's checkout, a worktree the user made
// elsewhere, or a folder that belongs to another repository.
//
// Two repositories in one parent folder share one "zarn-worktrees" folder, and a project can be
// cloned again at the same place, so a card's folder may hold something that is not the card's:
// inspect_card_folder tells what, and refuse_foreign_card_folder turns the cases Zarn must leave
// alone into a message naming the folder. A "zarn-worktrees" folder owned by another user is
// refused outright (check_worktrees_folder_owner).
//
// None of these write anything; they read git and the disk only.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace zarn {

class CardWorktree {
 public:
  // The worktree's folder, fully resolved.
  const std::string& path() const { return path_; }

 private:
  friend Result<CardWorktree> require_card_worktree(const std::string& project,
                                                    const std::string& worktree_path);
  explicit CardWorktree(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The worktree, when it is a card worktree of the project's repository (see above); otherwise
// "Not a worktree of this project: <worktree_path>". A registered worktree whose folder was
// deleted by hand still passes. Fails with git's message when the project is no repository.
Result<CardWorktree> require_card_worktree(const std::string& project,
                                           const std::string& worktree_path);

// The same check for a caller that knows only the worktree: the project is taken to be the main
// working tree of the repository the folder belongs to. Every failure is "Not a worktree of this
// project: <worktree_path>".
Result<CardWorktree> require_card_worktree_of_its_repository(const std::string& worktree_path);

// The folder a linked worktree's ".git" file points to ("gitdir: <folder>", a relative one taken
// from the worktree): the worktree's own folder in the repository's git folder. Nothing when the
// file is missing or not of that form.
std::optional<std::string> gitdir_of_link_file(const std::string& worktree);

// Fails with "The folder <folder> belongs to another user. Zarn keeps card worktrees only in a
// zarn-worktrees folder of your own." when the folder, or the link standing at its place, is owned
// by a user other than this process's. A folder that does not exist yet passes.
Status check_worktrees_folder_owner(const std::string& folder);

// What occupies a card's folder that the project's repository does not list as a worktree.
enum class CardFolderState {
  kAbsent,                    // nothing there
  kEmptyFolders,              // folders only, no file anywhere (the agent folder made early)
  kLeftoverOfThisRepository,  // a worktree of this repository that git has forgotten
  kWorktreeOfAnotherRepository,
  kOtherFiles,  // files that are no worktree at all, or no folder at all
};

// Looks at `folder` without following links; `common_git_dir` is the project repository's
// (get_git_common_dir). A folder whose ".git" file points into that repository's worktree
// records is a leftover of it (the repository was cloned again at the same place, or its
// registration was pruned); one whose ".git" points anywhere else, or is a repository of its own,
// belongs to another repository.
CardFolderState inspect_card_folder(const std::string& common_git_dir, const std::string& folder);

// Fails, naming the folder, for kWorktreeOfAnotherRepository and kOtherFiles; the other states may
// be replaced by a new worktree.
Status refuse_foreign_card_folder(CardFolderState state, const std::string& folder);

}  // namespace zarn

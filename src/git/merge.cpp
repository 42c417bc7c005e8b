#include "git/merge.h"

#include <sys/stat.h>

#include <filesystem>

#include "git/commits.h"
#include "git/empty_directories.h"
#include "git/recovery_copy.h"
#include "git/ref_names.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/runner.h"
#include "git/setup_changes.h"
#include "git/worktree.h"
#include "git/worktree_guard.h"
#include "util/text.h"

namespace zarn {
namespace {

bool exists_on_disk(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Merges `revision` into the checkout at `directory`. On failure the message is git's, and the
// conflicting paths (if any) are listed; the merge state is left for the caller to decide on.
struct MergeOutcome {
  Status status;
  std::vector<std::string> conflicts;
};

MergeOutcome merge_into(const std::string& directory, const std::string& revision) {
  auto merged = run_git(directory, {"merge", "--no-edit", "--end-of-options", revision});
  if (merged) return {};
  return {std::move(merged).take_error(), unresolved_conflicts(directory)};
}

void abort_merge(const std::string& directory) {
  (void)run_git(directory, {"merge", "--abort"});
}

// Commits what the worktree holds, empty folders included, so that the branch carries all of it.
Status commit_everything(const CardWorktree& worktree, const std::string& message) {
  if (auto status = materialize_empty_directories(worktree); !status) return status;
  auto committed = commit_worktree_changes(worktree.path(), message);
  if (!committed) return std::move(committed).take_error();
  return {};
}

}  // namespace

std::string wrong_branch_message(const std::string& current_branch,
                                 const std::string& base_branch) {
  return "Your project folder has “" + current_branch + "” checked out, not “" + base_branch +
         "”. Switch back to “" + base_branch + "” before merging this task.";
}

Result<bool> commit_worktree_changes(const std::string& worktree, const std::string& message) {
  if (auto added = run_git(worktree, {"add", "-A"}); !added) return std::move(added).take_error();
  // What the setup command left, untouched since, is the worktree's environment, not the card's
  // work: it stays on disk and out of the commit.
  auto index = worktree_index_file(worktree);
  if (!index) return std::move(index).take_error();
  if (auto left_out =
          leave_out_of_index(worktree, untouched_setup_files(worktree, *index), "HEAD", *index);
      !left_out) {
    return std::move(left_out).take_error();
  }
  auto staged = run_git(worktree, {"diff", "--cached", "--name-only"});
  if (!staged) return std::move(staged).take_error();
  if (trim(*staged).empty()) return false;
  if (auto committed = run_git(worktree, {"commit", "-m", message}); !committed) {
    return std::move(committed).take_error();
  }
  return true;
}

bool worktree_merge_in_progress(const std::string& worktree) {
  if (!exists_on_disk(worktree)) return false;
  return commit_of(worktree, "MERGE_HEAD").ok();
}

std::vector<std::string> parse_conflict_files(std::string_view text) {
  std::vector<std::string> paths;
  for (const auto& line : split(text, '\n')) {
    const std::string_view path = trim(line);
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

std::vector<std::string> unresolved_conflicts(const std::string& directory) {
  auto listing = run_git(directory, {"diff", "--name-only", "--diff-filter=U"});
  if (!listing) return {};
  return parse_conflict_files(*listing);
}

Status ensure_main_checkout_ready(const std::string& project, const std::string& base_branch) {
  auto head = run_git(project, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!head) return std::move(head).take_error();
  const std::string current(trim(*head));
  const std::string base(trim(base_branch));
  if (!base.empty() && current != base) return Error{wrong_branch_message(current, base)};
  auto changes = run_git(project, {"status", "--porcelain", "--untracked-files=no"});
  if (!changes) return std::move(changes).take_error();
  if (!trim(*changes).empty()) return Error{std::string(kDirtyProjectMessage)};
  return {};
}

Status merge_and_cleanup(const std::string& project, const std::string& branch,
                         const std::string& worktree_path, const std::string& commit_message,
                         bool uses_git, const std::string& base_branch,
                         const std::optional<std::string>& card_title) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  if (!uses_git) return {};
  if (auto valid = check_branch_name(branch); !valid) return valid;
  if (auto valid = trim(base_branch).empty() ? Status{} : check_base_branch(base_branch); !valid) {
    return valid;
  }
  if (auto status = ensure_git_repository(*directory); !status) return status;
  // From the readiness check to the clean-up: another merge, update or worktree change of this
  // repository would otherwise meet the project folder mid-merge.
  const auto lock = lock_repository(*directory);
  if (auto status = ensure_main_checkout_ready(*directory, base_branch); !status) return status;
  auto worktree = resolve_worktree_for_branch(*directory, branch, worktree_path);
  if (!worktree) return std::move(worktree).take_error();

  // Without a folder the branch is merged as it was last committed.
  const bool worktree_exists = exists_on_disk(*worktree);
  if (worktree_exists) {
    auto card_worktree = require_card_worktree(*directory, *worktree);
    if (!card_worktree) return std::move(card_worktree).take_error();
    if (worktree_merge_in_progress(*worktree)) return Error{std::string(kUpdatePendingMessage)};
    if (auto status = commit_everything(*card_worktree, commit_message); !status) return status;
  }

  auto outcome = merge_into(*directory, branch);
  if (!outcome.status) {
    // Aborted whatever the reason, so the user's checkout is exactly as it was.
    abort_merge(*directory);
    if (!outcome.conflicts.empty()) return Error{std::string(kMergeConflictMessage)};
    return outcome.status;
  }

  if (worktree_exists) {
    if (auto saved =
            save_card_work(*directory, *worktree, branch, "the clean-up after a merge", card_title);
        !saved) {
      return std::move(saved).take_error();
    }
    auto removed =
        run_git(*directory, {"worktree", "remove", "--force", "--end-of-options", *worktree});
    if (!removed) return std::move(removed).take_error();
  } else {
    // The folder went by hand after the work was committed; the merge is done, so forgetting its
    // registration is all that is left (git would refuse to remove what is not there).
    prune_worktrees(*directory);
  }
  (void)run_git(*directory, {"branch", "-d", "--end-of-options", branch});
  return {};
}

Result<std::optional<std::string>> discard_worktree(const std::string& project,
                                                    const std::string& branch,
                                                    const std::string& worktree_path, bool uses_git,
                                                    const std::optional<std::string>& card_title) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  if (!uses_git) return std::optional<std::string>{};
  if (auto valid = check_branch_name(branch); !valid) return std::move(valid).take_error();
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  const auto lock = lock_repository(*directory);
  auto worktree = resolve_worktree_for_branch(*directory, branch, worktree_path);
  if (!worktree) return std::move(worktree).take_error();
  if (exists_on_disk(*worktree)) {
    if (auto card_worktree = require_card_worktree(*directory, *worktree); !card_worktree) {
      // The folder the page made before a start that failed is the only stranger that may go.
      auto common_git_dir = get_git_common_dir(*directory);
      if (!common_git_dir ||
          inspect_card_folder(*common_git_dir, *worktree) != CardFolderState::kEmptyFolders) {
        return std::move(card_worktree).take_error();
      }
      std::error_code ignored;
      std::filesystem::remove_all(*worktree, ignored);
    }
  }
  auto saved = save_card_work(*directory, *worktree, branch, "discarding the card", card_title);
  if (!saved) return std::move(saved).take_error();
  remove_worktree_at(*directory, *worktree);
  // A registration left by a folder deleted by hand would keep git from deleting the branch.
  prune_worktrees(*directory);
  (void)run_git(*directory, {"branch", "-D", "--end-of-options", branch});
  return saved;
}

Result<WorktreeUpdateResult> update_worktree_from_base(const std::string& project,
                                                       const std::string& worktree,
                                                       const std::string& base_branch,
                                                       const std::string& commit_message) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  if (auto valid = check_base_branch(base_branch); !valid) return std::move(valid).take_error();
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  if (!exists_on_disk(worktree)) return Error{std::string(kWorktreeGoneMessage)};
  const auto lock = lock_repository(*directory);
  auto card_worktree = require_card_worktree(*directory, worktree);
  if (!card_worktree) return std::move(card_worktree).take_error();
  // Pending agent work and a finished conflict resolution go in before the base comes in.
  if (auto status = commit_everything(*card_worktree, commit_message); !status) {
    return std::move(status).take_error();
  }

  const std::string& folder = card_worktree->path();
  if (auto given_way = give_way_to_merge(folder, base_branch); !given_way) {
    return std::move(given_way).take_error();
  }
  auto outcome = merge_into(folder, base_branch);
  if (outcome.status) return WorktreeUpdateResult{true, {}};
  if (!outcome.conflicts.empty()) return WorktreeUpdateResult{false, std::move(outcome.conflicts)};
  abort_merge(folder);
  return std::move(outcome.status).take_error();
}

Status abort_worktree_merge(const std::string& worktree) {
  auto card_worktree = require_card_worktree_of_its_repository(worktree);
  if (!card_worktree) return std::move(card_worktree).take_error();
  const auto lock = lock_repository(card_worktree->path());
  auto aborted = run_git(card_worktree->path(), {"merge", "--abort"});
  if (!aborted) return std::move(aborted).take_error();
  return {};
}

}  // namespace zarn

#include "git/stale_worktrees.h"

#include <sys/stat.h>

#include <unordered_set>

#include "git/paths.h"
#include "git/ready_pool_record.h"
#include "git/ready_worktrees.h"
#include "git/recovery_copy.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "git/worktree_guard.h"

namespace zarn {
namespace {

bool exists_on_disk(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_listed(const std::vector<WorktreeEntry>& entries, const std::string& path) {
  for (const auto& entry : entries) {
    if (paths_equal(entry.path, path)) return true;
  }
  return false;
}

Result<std::vector<StaleWorktree>> list_card_worktrees_not_active(
    const std::string& project, const std::vector<std::string>& active_card_ids) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  auto is_repository = is_git_repository(*directory);
  if (!is_repository) return std::move(is_repository).take_error();
  if (!*is_repository) return std::vector<StaleWorktree>{};

  const std::unordered_set<std::string> active(active_card_ids.begin(), active_card_ids.end());
  auto entries = list_worktrees(*directory);
  if (!entries) return std::move(entries).take_error();
  std::vector<StaleWorktree> stale;
  for (const auto& entry : *entries) {
    if (!entry.branch) continue;
    auto card_id = card_id_from_branch(*entry.branch);
    if (!card_id || active.contains(*card_id)) continue;
    stale.push_back({entry.path, entry.branch, card_id});
  }
  return stale;
}

}  // namespace

Result<std::vector<StaleWorktree>> list_stale_worktrees(
    const std::string& project, const std::vector<std::string>& active_card_ids,
    const std::optional<std::vector<std::string>>& board_projects) {
  auto stale = list_card_worktrees_not_active(project, active_card_ids);
  if (!stale || !board_projects) return stale;
  for (auto& ready : list_ready_worktrees_off_the_board(*board_projects)) {
    stale->push_back(std::move(ready));
  }
  return stale;
}

Result<uint32_t> cleanup_stale_worktrees(const std::string& project,
                                         const std::vector<std::string>& worktree_paths) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  const auto lock = lock_repository(*directory);
  // Taken once, before anything is removed, so each path is matched to the branch it had.
  auto entries = list_worktrees(*directory);
  if (!entries) return std::move(entries).take_error();
  // Ready worktrees of repositories off the board: not this repository's, and holding nothing of
  // anyone's.
  std::vector<std::pair<std::string, std::string>> ready_off_the_board;  // (root, path)
  std::vector<std::string> card_paths;
  for (const auto& path : worktree_paths) {
    if (auto root = remembered_pool_holding(path); root && !is_listed(*entries, path)) {
      ready_off_the_board.emplace_back(*root, path);
    } else {
      card_paths.push_back(path);
    }
  }
  // Every path is checked before the first removal: one stranger in the list stops it all.
  for (const auto& path : card_paths) {
    const bool gone_already = !exists_on_disk(path) && !is_listed(*entries, path);
    if (gone_already) continue;
    if (auto worktree = require_card_worktree(*directory, path); !worktree) {
      return std::move(worktree).take_error();
    }
  }
  // Git will not delete a branch that a registered worktree holds, even one whose folder was
  // deleted by hand; forgetting those registrations first lets their branches go too.
  prune_worktrees(*directory);

  uint32_t processed = 0;
  for (const auto& [root, path] : ready_off_the_board) {
    remove_ready_worktree(root, path);
    ++processed;
  }
  for (const auto& path : card_paths) {
    std::optional<std::string> branch;
    for (const auto& entry : *entries) {
      if (!paths_equal(entry.path, path)) continue;
      branch = entry.branch;
      break;
    }
    if (auto saved = save_before_removal(*directory, path, branch, "stale worktree clean-up");
        !saved) {
      return std::move(saved).take_error();
    }
    if (exists_on_disk(path)) remove_worktree_at(*directory, path);
    if (branch) (void)run_git(*directory, {"branch", "-D", "--end-of-options", *branch});
    ++processed;
  }
  // The ready worktrees hold nothing of the user's; the next start makes new ones if asked.
  remove_unusable_ready_worktrees(*directory, std::nullopt);
  prune_worktrees(*directory);
  return processed;
}

}  // namespace zarn

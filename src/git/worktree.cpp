#include "git/worktree.h"

#include <sys/stat.h>

#include <filesystem>

#include "git/paths.h"
#include "git/repository.h"
#include "git/runner.h"
#include "util/card_id.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorktreeLine = "worktree ";
constexpr std::string_view kBranchLine = "branch ";
constexpr std::string_view kHeadsPrefix = "refs/heads/";

// "oskel/" branches were made by the earlier product; their worktrees still belong to cards.
constexpr std::string_view kCardBranchPrefixes[] = {"zarn/", "oskel/"};

bool exists_on_disk(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_registered(const std::vector<WorktreeEntry>& entries, const std::string& worktree) {
  for (const auto& entry : entries) {
    if (paths_equal(entry.path, worktree)) return true;
  }
  return false;
}

}  // namespace

std::vector<WorktreeEntry> parse_worktree_listing(std::string_view porcelain) {
  std::vector<WorktreeEntry> entries;
  std::optional<WorktreeEntry> current;
  for (std::string line : split(porcelain, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (starts_with(line, kWorktreeLine)) {
      if (current) entries.push_back(std::move(*current));
      current = WorktreeEntry{line.substr(kWorktreeLine.size()), std::nullopt};
    } else if (starts_with(line, kBranchLine) && current) {
      std::string_view branch = std::string_view(line).substr(kBranchLine.size());
      while (starts_with(branch, kHeadsPrefix)) branch.remove_prefix(kHeadsPrefix.size());
      current->branch = std::string(branch);
    }
  }
  if (current) entries.push_back(std::move(*current));
  return entries;
}

Result<std::vector<WorktreeEntry>> list_worktrees(const std::string& repository) {
  auto output = run_git(repository, {"worktree", "list", "--porcelain"});
  if (!output) return std::move(output).take_error();
  return parse_worktree_listing(*output);
}

void remove_worktree_at(const std::string& repository, const std::string& worktree) {
  (void)run_git(repository, {"worktree", "remove", "--force", "--end-of-options", worktree});
}

std::optional<std::string> card_id_from_branch(std::string_view branch) {
  if (branch.size() <= 4) return std::nullopt;
  for (const auto prefix : kCardBranchPrefixes) {
    if (starts_with(branch, prefix)) return std::string(branch.substr(prefix.size()));
  }
  return std::nullopt;
}

Result<std::string> resolve_worktree_path(const std::string& project, const std::string& card_id) {
  if (auto valid = validate_card_id(card_id); !valid) return std::move(valid).take_error();
  auto root = get_git_root(project);
  if (!root) return root;
  return canonicalize_path(*root + "/../zarn-worktrees/" + card_id);
}

Result<std::string> resolve_worktree_for_branch(const std::string& project,
                                                const std::string& branch,
                                                const std::string& known_path) {
  if (auto card_id = card_id_from_branch(branch)) return resolve_worktree_path(project, *card_id);
  if (trim(known_path).empty()) return Error{"Worktree path is required."};
  return canonicalize_path(known_path);
}

std::string join_worktree_agent_dir(const std::string& worktree, const std::string& sub_path) {
  if (sub_path.empty()) return canonicalize_path(worktree);
  return canonicalize_path(worktree + "/" + sub_path);
}

Status reconcile_worktree_for_branch(const std::string& project, const std::string& branch,
                                     const std::string& worktree) {
  auto entries = list_worktrees(project);
  if (!entries) return std::move(entries).take_error();
  for (const auto& entry : *entries) {
    if (entry.branch != branch) continue;
    if (paths_equal(entry.path, worktree)) break;
    remove_worktree_at(project, entry.path);
  }
  return {};
}

Result<std::string> ensure_worktree(const std::string& project, const std::string& card_id,
                                    const std::string& branch, const std::string& base_branch) {
  auto directory = validate_project_directory(project);
  if (!directory) return directory;
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  auto worktree = resolve_worktree_path(*directory, card_id);
  if (!worktree) return worktree;
  // Registrations of folders deleted by hand would otherwise make `git worktree add` refuse.
  prune_worktrees(*directory);
  if (auto status = reconcile_worktree_for_branch(*directory, branch, *worktree); !status) {
    return std::move(status).take_error();
  }
  auto entries = list_worktrees(*directory);
  if (!entries) return std::move(entries).take_error();
  if (is_registered(*entries, *worktree)) return worktree;

  // A leftover of an earlier attempt, or the agent folder resolve_workspace_paths made in advance.
  // A folder that resists deletion makes `git worktree add` fail with git's own message.
  std::error_code ignored;
  if (exists_on_disk(*worktree)) fs::remove_all(*worktree, ignored);
  std::error_code error;
  fs::create_directories(fs::path(*worktree).parent_path(), error);
  if (error) return Error{error.message()};

  const bool branch_exists =
      run_git(*directory, {"rev-parse", "--verify", "--end-of-options", branch}).ok();
  const std::vector<std::string> add_args =
      branch_exists
          ? std::vector<std::string>{"worktree", "add", "--end-of-options", *worktree, branch}
          : std::vector<std::string>{"worktree",         "add",     "-b",       branch,
                                     "--end-of-options", *worktree, base_branch};
  auto added = run_git(*directory, add_args);
  if (!added) return std::move(added).take_error();
  return worktree;
}

Result<std::string> resolve_agent_cwd(const std::string& project, const std::string& worktree) {
  auto root = get_git_root(project);
  if (!root) return root;
  auto sub_path = project_path_within_git_root(*root, project);
  if (!sub_path) return sub_path;
  return join_worktree_agent_dir(worktree, *sub_path);
}

Result<WorkspacePaths> resolve_workspace_paths(const std::string& project,
                                               const std::string& card_id) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  auto is_repository = is_git_repository(*directory);
  if (!is_repository) return std::move(is_repository).take_error();
  if (!*is_repository) return WorkspacePaths{*directory, *directory};

  auto worktree = resolve_worktree_path(*directory, card_id);
  if (!worktree) return std::move(worktree).take_error();
  auto agent_workspace = resolve_agent_cwd(*directory, *worktree);
  if (!agent_workspace) return std::move(agent_workspace).take_error();
  std::error_code error;
  fs::create_directories(*agent_workspace, error);
  if (error) return Error{error.message()};
  return WorkspacePaths{*worktree, *agent_workspace};
}

}  // namespace zarn

#include "github/pull_request_creation.h"

#include <sys/stat.h>

#include <iostream>

#include "git/empty_directories.h"
#include "git/merge.h"
#include "git/recovery_copy.h"
#include "git/ref_names.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "git/worktree_guard.h"
#include "github/github_cli.h"
#include "github/pull_requests.h"

namespace zarn {
namespace {

constexpr const char* kUpdateStillPendingMessage =
    "An update from the default branch is still in progress in this task's worktree. Resolve its "
    "conflicts (or abort the update) first.";
constexpr const char* kNoOriginMessage =
    "This project has no 'origin' remote — push it to GitHub before creating a PR.";

bool something_exists_at(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The address of the pull request gh already has for the branch, when it has one.
std::optional<std::string> existing_pull_request(const std::string& gh,
                                                 const PullRequestRequest& request) {
  auto view =
      run_shell_output(gh, {"pr", "view", request.branch_name, "--json", "url", "-q", ".url"},
                       request.worktree_path);
  if (!view) return std::nullopt;
  return extract_pr_url(*view);
}

// Under the repository's lock, so that no merge or update of the same repository runs between the
// commit and the push.
Status commit_and_push(const CardWorktree& worktree, const PullRequestRequest& request) {
  const auto lock = lock_repository(worktree.path());
  // Empty folders the agent made would otherwise be missing from the pull request.
  if (auto kept = materialize_empty_directories(worktree); !kept) return kept;
  if (auto committed = commit_worktree_changes(worktree.path(), request.commit_message);
      !committed) {
    return std::move(committed).take_error();
  }
  auto pushed =
      run_git(worktree.path(), {"push", "-u", "--end-of-options", "origin", request.branch_name});
  if (!pushed) return std::move(pushed).take_error();
  return {};
}

}  // namespace

Result<std::string> create_pull_request(const PullRequestRequest& request) {
  auto directory = validate_project_directory(request.project_path);
  if (!directory) return std::move(directory).take_error();
  if (auto repository = ensure_git_repository(request.project_path); !repository) {
    return std::move(repository).take_error();
  }
  // A branch name is given to gh as a bare argument: one that begins with "-" would be read as an
  // option. Git never names a branch so.
  if (auto valid = check_branch_name(request.branch_name); !valid) {
    return std::move(valid).take_error();
  }
  if (auto valid = check_base_branch(request.base_branch); !valid) {
    return std::move(valid).take_error();
  }
  if (!something_exists_at(request.worktree_path)) return Error{std::string(kWorktreeGoneMessage)};
  auto worktree = require_card_worktree(*directory, request.worktree_path);
  if (!worktree) return std::move(worktree).take_error();
  if (worktree_merge_in_progress(worktree->path())) return Error{kUpdateStillPendingMessage};
  if (!run_git(request.project_path, {"remote", "get-url", "origin"})) {
    return Error{kNoOriginMessage};
  }
  auto gh = find_github_cli();
  if (!gh) return std::move(gh).take_error();

  if (auto pushed = commit_and_push(*worktree, request); !pushed) {
    return std::move(pushed).take_error();
  }

  auto created =
      run_shell_output(*gh,
                       {"pr", "create", "--head", request.branch_name, "--base",
                        request.base_branch, "--title", request.title, "--body", request.body},
                       request.worktree_path);
  std::string address;
  if (created) {
    auto found = extract_pr_url(*created);
    // The pull request may exist now; the user sees gh's whole answer and the worktree stays.
    if (!found) return Error{"PR created but no URL found in gh output: " + *created};
    address = std::move(*found);
  } else {
    // Typically the branch already has an open pull request: that one is the answer.
    auto existing = existing_pull_request(*gh, request);
    if (!existing) return std::move(created).take_error();
    address = std::move(*existing);
  }

  // The branch stays, on GitHub and locally; only the card's checkout goes, and only once what
  // it holds besides the branch (ignored files such as .env) is saved. The pull request exists
  // either way, so a failed copy keeps the worktree rather than failing the answer.
  if (auto saved = save_before_removal(request.project_path, worktree->path(), std::nullopt,
                                       "the clean-up after a pull request");
      saved) {
    remove_worktree_at(request.project_path, worktree->path());
  } else {
    std::cerr << saved.error() << '\n';
  }
  return address;
}

}  // namespace zarn

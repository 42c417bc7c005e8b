// The core's first contact with a project folder: is it a directory, is it a git working tree,
// where is its root, and the light maintenance done whenever a project is opened.
#pragma once

#include <memory>
#include <string>

#include "util/result.h"

namespace zarn {

// The path with surrounding white space removed, when it is absolute and names an existing
// directory (links followed) that can hold one project: the filesystem root and the user's home
// folder itself ($HOME) are refused, also when reached through a link, before any caller writes
// anything. Messages, quoting the trimmed path: "Project path is required. Set it in Settings.",
// "Use the folder's full path, not <p>", "Path does not exist: <p>", "Path is not a directory:
// <p>", "<p> is the filesystem root, which can't be a project folder. Choose the folder of one
// project.", "<p> is your home folder, which can't be a project folder. Choose the folder of one
// project inside it."
Result<std::string> validate_project_directory(const std::string& project_path);

// Whether the folder is inside a git working tree (`git rev-parse --is-inside-work-tree` exits 0
// and prints "true"; inside a .git folder it prints "false", which is no). Fails only on the
// validation messages or when git cannot be started.
Result<bool> is_git_repository(const std::string& project_path);

// Fails with the "Not a Git repository: …" message (see runner.h) when the folder is no working
// tree.
Status ensure_git_repository(const std::string& project_path);

// Whether `branch` can be the project's base branch: a name git accepts for a branch
// (`git check-ref-format --branch`) that names a commit in the project's repository, read as a
// start reads it. Messages: the validation messages above, "Default branch is required. Set it in
// Settings.", '"<b>" is not a valid branch name: git allows no spaces, ~ ^ : ? * [ \ or ".." in
// one, nor a "-" first.', 'There is no branch "<b>" in <folder>.'
Status check_base_branch(const std::string& project_path, const std::string& branch);

// The top-level folder of the repository that holds `path`, trimmed.
Result<std::string> get_git_root(const std::string& path);

// The repository's common git folder, shared by the main working tree and every linked worktree
// (`git rev-parse --git-common-dir`), absolute and resolved.
Result<std::string> get_git_common_dir(const std::string& path);

// While one is alive on a thread, the three answers above (is_git_repository, get_git_root,
// get_git_common_dir) are asked of git once per path on that thread and remembered; failures are
// not. A folder inside a working tree gets all three from one question, which is skipped when an
// earlier scope had the answers and nothing they rest on has changed (git/known_repositories.h). An
// operation that asks them again and again about one repository (a card's start asks a dozen times)
// opens one for its duration; what it does must not move the folders it asks about. A scope opened
// inside another adds nothing: the outer one's answers serve both.
class RepositoryFactsScope {
 public:
  RepositoryFactsScope();
  ~RepositoryFactsScope();
  RepositoryFactsScope(const RepositoryFactsScope&) = delete;
  RepositoryFactsScope& operator=(const RepositoryFactsScope&) = delete;

  struct Facts;

 private:
  std::unique_ptr<Facts> owned_;
};

// `git worktree prune` under the repository's lock (git/repository_lock.h); its outcome is
// ignored.
void prune_worktrees(const std::string& repository_path);

// Prunes stale worktree registrations when the folder is a repository; nothing otherwise.
Status maintain_zarn_worktrees(const std::string& project_path);

// The branch cards start from and merge into: origin's HEAD (as a symbolic ref, then as
// origin/HEAD), else "main", else "master"; else "Could not detect default branch. Set it
// manually in Settings."
Result<std::string> get_default_branch(const std::string& project_path);

// `git init -b main` unless the folder already is (inside) a working tree; under the lock the
// new repository will have.
Status init_git_repository(const std::string& project_path);

// The demo project that ships beside the sources: its resolved path.
Result<std::string> get_demo_calculator_path();

}  // namespace zarn

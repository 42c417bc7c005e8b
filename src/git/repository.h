// The core's first contact with a project folder: is it a directory, is it a git working tree,
// where is its root, and the light maintenance done whenever a project is opened.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

// The path with surrounding white space removed, when it names an existing directory (links
// followed). Messages: "Project path is required. Set it in Settings.", "Path does not exist: <p>",
// "Path is not a directory: <p>", quoting the trimmed path.
Result<std::string> validate_project_directory(const std::string& project_path);

// Whether the folder is inside a git working tree (`git rev-parse --is-inside-work-tree` exits 0
// and prints "true"; inside a .git folder it prints "false", which is no). Fails only on the
// validation messages or when git cannot be started.
Result<bool> is_git_repository(const std::string& project_path);

// Fails with the "Not a Git repository: …" message (see runner.h) when the folder is no working
// tree.
Status ensure_git_repository(const std::string& project_path);

// The top-level folder of the repository that holds `path`, trimmed.
Result<std::string> get_git_root(const std::string& path);

// `git worktree prune`; its outcome is ignored.
void prune_worktrees(const std::string& repository_path);

// Prunes stale worktree registrations when the folder is a repository; nothing otherwise.
Status maintain_zarn_worktrees(const std::string& project_path);

// The branch cards start from and merge into: origin's HEAD (as a symbolic ref, then as
// origin/HEAD), else "main", else "master"; else "Could not detect default branch. Set it
// manually in Settings."
Result<std::string> get_default_branch(const std::string& project_path);

// `git init -b main` unless the folder already is (inside) a working tree.
Status init_git_repository(const std::string& project_path);

// The demo project that ships beside the sources: its resolved path.
Result<std::string> get_demo_calculator_path();

}  // namespace zarn

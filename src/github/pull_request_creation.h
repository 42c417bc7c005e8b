// Opening a pull request for a card: the card's worktree is committed, its branch pushed to
// origin and the pull request created through `gh`; the worktree is then removed.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

struct PullRequestRequest {
  std::string project_path;
  std::string worktree_path;
  std::string branch_name;
  std::string base_branch;
  std::string title;
  std::string body;
  std::string commit_message;
};

// Commits everything in the card's worktree, pushes its branch to origin and opens a pull request
// against the base branch, answering its address; then removes the worktree (the branch stays,
// locally and on GitHub). When gh refuses to create one because the branch already has one, that
// one's address is found with `gh pr view` and used. Refuses, before changing anything: a missing
// worktree, a folder that is no card worktree of the project ("Not a worktree of this project:
// <path>"), an update from the base branch still in progress there, a project without an
// "origin" remote, and a missing gh. A pull request whose creation printed no address fails with
// "PR created but no URL found in gh output: <output>" and keeps the worktree. The commit and the
// push hold the repository's lock (git/repository_lock.h).
Result<std::string> create_pull_request(const PullRequestRequest& request);

}  // namespace zarn

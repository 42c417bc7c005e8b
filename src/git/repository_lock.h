// One checkout operation at a time per repository.
//
// Operations that change a repository's checkouts or refs (a merge into the project folder, the
// commit and push of a pull request, an update from the base branch, adding, removing and pruning
// worktrees, deleting branches, `git init`) hold the repository's lock while they run, so two of
// them never interleave, whichever door (window, browser, `zarn call`) they came through: every
// door reaches the same process, and async commands run on its worker pool.
//
// The lock is keyed by the repository's common git folder (`git rev-parse --git-common-dir`,
// resolved), so the project folder and every worktree of it share one lock. A folder in no
// repository is keyed by the ".git" folder that `git init` would give it. The lock is recursive:
// an operation that holds it may call another that takes it again on the same thread. Waiting has
// no time limit; a holder only waits on git. Other programs (the user's own git) are not held
// back; git's lock files decide against them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace zarn {

class RepositoryLock {
 public:
  RepositoryLock(RepositoryLock&&) noexcept = default;
  RepositoryLock& operator=(RepositoryLock&&) = delete;
  ~RepositoryLock() = default;

  // The resolved common git folder the lock is keyed by.
  const std::string& key() const { return key_; }

 private:
  friend RepositoryLock lock_repository(const std::string& path);
  RepositoryLock(std::string key, std::shared_ptr<std::recursive_mutex> mutex);

  std::string key_;
  // Declared before the hold so that the mutex outlives its unlock.
  std::shared_ptr<std::recursive_mutex> mutex_;
  std::unique_lock<std::recursive_mutex> hold_;
};

// Waits for and takes the lock of the repository holding `path` (a project folder, a sub-folder of
// it, or any of its worktrees). Never fails.
[[nodiscard]] RepositoryLock lock_repository(const std::string& path);

}  // namespace zarn

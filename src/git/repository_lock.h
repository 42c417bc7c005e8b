// One checkout operation at a time per repository, across every Zarn process of the user.
//
// Operations that change a repository's checkouts or refs (a merge into the project folder, the
// commit and push of a pull request, an update from the base branch, adding, removing and pruning
// worktrees, deleting branches, `git init`, refilling the ready pool) hold the repository's lock
// while they run, so two of them never interleave, whichever door (window, browser, `zarn call`)
// or process they came through.
//
// The lock is keyed by the repository's common git folder (`git rev-parse --git-common-dir`,
// resolved), so the project folder and every worktree of it share one lock. A folder in no
// repository is keyed by the ".git" folder that `git init` would give it. Within a process the lock
// is a recursive mutex: an operation that holds it may call another that takes it again on the
// same thread. Between processes it is `flock` on "zarn.lock" in the common git folder, taken when
// the process's first holder takes the mutex and let go when its last holder leaves; the kernel
// lets it go when a process dies, so a killed Zarn never leaves the repository locked. (A folder
// that is no repository yet has no common git folder to put the file in, so only the process's own
// holders are held back there.)
//
// Waiting has no time limit; a holder only waits on git. A wait longer than a second is told to the
// thread's LockWaitNotice, if one is set, else to standard error. Other programs (the user's own
// git) are not held back; git's lock files decide against them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

class EventSink;

inline constexpr std::string_view kLockWaitMessage =
    "Waiting for another Zarn operation on this repository…";

struct RepositoryHold;

class RepositoryLock {
 public:
  RepositoryLock(RepositoryLock&& other) noexcept = default;
  RepositoryLock& operator=(RepositoryLock&&) = delete;
  ~RepositoryLock();

  // The resolved common git folder the lock is keyed by.
  const std::string& key() const { return key_; }

 private:
  friend RepositoryLock lock_repository(const std::string& path);
  friend std::optional<RepositoryLock> try_lock_ready_pool(const std::string& path);
  RepositoryLock(std::string key, std::shared_ptr<RepositoryHold> hold);

  std::string key_;
  std::shared_ptr<RepositoryHold> hold_;
};

// Waits for and takes the lock of the repository holding `path` (a project folder, a sub-folder of
// it, or any of its worktrees). Never fails.
[[nodiscard]] RepositoryLock lock_repository(const std::string& path);

// The same kind of lock, of the repository's ready pool (git/ready_worktrees.h) apart from its
// checkouts: one refill of the pool at a time across processes, while starts, merges and other
// checkout operations go on. Taken only when free (nothing when another thread or process holds
// it), so that a refill waiting its turn can still be stopped.
[[nodiscard]] std::optional<RepositoryLock> try_lock_ready_pool(const std::string& path);

// While alive, a lock taken on this thread that waits over a second calls `notify` with
// kLockWaitMessage once (a card's operation puts it in the card's log). Scopes nest; the innermost
// that has a function is told.
class LockWaitNotice {
 public:
  explicit LockWaitNotice(std::function<void(std::string_view message)> notify);
  ~LockWaitNotice();
  LockWaitNotice(const LockWaitNotice&) = delete;
  LockWaitNotice& operator=(const LockWaitNotice&) = delete;

  // False when this scope was made without a function (the next outer one is told instead).
  bool notify(std::string_view message) const {
    if (!notify_) return false;
    notify_(message);
    return true;
  }
  const LockWaitNotice* outer() const { return outer_; }

 private:
  std::function<void(std::string_view)> notify_;
  LockWaitNotice* outer_;
};

// A LockWaitNotice that puts the message in the log of card `card_id` (an "agent-output" line);
// with no card, one that leaves the telling to the scopes around it.
[[nodiscard]] LockWaitNotice card_log_notice(EventSink& events, std::string card_id);

}  // namespace zarn

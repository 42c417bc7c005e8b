// ReadyWorktreePool: keeps the worktrees a project asks to have ready (git/ready_worktrees.h)
// topped up in the background, so that the next start takes one instead of waiting for a checkout
// and a setup command.
//
// keep_ready() only queues: the work runs on a registry thread, one refill per repository at a
// time (across Zarn processes too: the refill holds the pool's lock, git/repository_lock.h). A
// request that arrives while its repository is being refilled replaces any request already waiting
// and runs when the refill ends, so a burst of starts costs one refill after the other, never a
// queue of them. A refill first removes what can no longer be taken (other settings, a base branch
// that moved on, half-prepared leftovers, one changed since it was made ready) and those beyond the
// count asked for, then prepares the missing ones: checkout, local files, then the setup command
// through the login shell as a session of its own, whose output is shown on no card until one
// takes the worktree (its log lines and what it changed are noted with the worktree,
// git/setup_changes.h). Before that, the local files of those already ready are brought up to date
// with the project's. A failed setup removes its worktree and ends the refill; the next start asks
// again. Shutting the registry down ends a setup that is running and waits for the refill; it must
// happen before the pool is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "git/ready_worktrees.h"
#include "sandbox/sandbox_policy.h"

namespace zarn {

class PtyRegistry;

class ReadyWorktreePool {
 public:
  explicit ReadyWorktreePool(PtyRegistry& registry) : registry_(registry) {}

  // Makes `count` worktrees for `recipe` ready in the project's repository, in the background:
  // more than that are removed at once, and with 0 the whole pool goes.
  void keep_ready(const std::string& project, const ReadyRecipe& recipe, uint32_t count,
                  const std::optional<SandboxPolicy>& sandbox = std::nullopt);

  // keep_ready with the count the project's settings name; nothing when they name none. With
  // `sandbox`, the setup commands of the worktrees it prepares run confined by it.
  void keep_ready(const std::string& project, const std::string& base_branch,
                  const WorktreeSetup& setup,
                  const std::optional<SandboxPolicy>& sandbox = std::nullopt);

  // Runs one refill on the calling thread (what keep_ready runs in the background). Gives the
  // first failure's message, if any.
  Status refill(const std::string& project, const ReadyRecipe& recipe, uint32_t count,
                const std::optional<SandboxPolicy>& sandbox = std::nullopt);

 private:
  struct Request {
    std::string project;
    ReadyRecipe recipe;
    uint32_t count = 0;
    std::optional<SandboxPolicy> sandbox;
  };

  void serve(std::string key, Request request);
  Status run_setup(const std::string& project, const std::string& worktree,
                   const std::string& command, const std::optional<SandboxPolicy>& sandbox);

  PtyRegistry& registry_;
  std::mutex mutex_;
  // By repository: present while a refill runs, holding the request to serve after it.
  std::map<std::string, std::optional<Request>> refilling_;
};

}  // namespace zarn

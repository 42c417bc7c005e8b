// Where git found the repository of a folder, remembered across operations for as long as what
// git's discovery looked at is unchanged, so that a folder asked about again (every start of a
// card asks about its project) costs a few stats instead of a git process.
//
// What is compared: the environment variables that steer discovery or name the configuration
// (GIT_DIR, GIT_WORK_TREE, GIT_COMMON_DIR, GIT_CEILING_DIRECTORIES, the GIT_CONFIG family, HOME,
// XDG_CONFIG_HOME); the folder itself; the ".git" entry of every folder from it up to the root
// (none below the root; the root's own by identity, and a ".git" file also by size and time); the
// common git folder and its config file (core.bare and core.worktree live there, and git rewrites
// it through a rename, so every change gives it a new identity). A place whose parts cannot all be
// read is not remembered. Only answers git gave are remembered, never a failure; at most
// kKnownRepositoriesKept folders are kept, and the oldest go first. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zarn {

inline constexpr size_t kKnownRepositoriesKept = 64;

// The top-level folder of the working tree holding a folder, and the repository's common git
// folder; both absolute and resolved.
struct RepositoryPlace {
  std::string root;
  std::string common_dir;

  bool operator==(const RepositoryPlace&) const = default;
};

// The place remembered for `folder` (spelt as it was when remembered), when everything listed above
// is as it was then.
std::optional<RepositoryPlace> known_repository_place(const std::string& folder);

// Remembers what git answered for `folder`, with what its discovery looks at as it is now.
void remember_repository_place(const std::string& folder, const RepositoryPlace& place);

}  // namespace zarn

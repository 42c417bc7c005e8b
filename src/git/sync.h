// How a card's branch stands against the base branch, for the review screen: commits behind and
// ahead, an unfinished update from the base (with its conflicting files), and how far the remote's
// copy of the base branch is ahead of the local one, so the user pulls in the project first.
//
// Everything about the remote is best-effort. The base branch is fetched from one remote ("origin"
// when there is one, else the first listed) with prompts disabled (GIT_TERMINAL_PROMPT=0, ssh in
// batch mode, no standard input) and at most kFetchTimeLimit of waiting; after that the fetch's
// whole process group is killed and the status is given without the remote. An unreachable
// remote, missing credentials or a base branch the remote lacks is never an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

inline constexpr std::chrono::seconds kFetchTimeLimit{15};

// An unsigned 32-bit decimal count, with an optional leading "+"; nothing for anything else.
std::optional<uint32_t> parse_count(std::string_view word);

// The first two white-space separated words of the text as counts (left, right); nothing when
// there are fewer than two or either does not parse. Further words are ignored.
std::optional<std::pair<uint32_t, uint32_t>> parse_left_right_counts(std::string_view text);

// Fetches the base branch from the project's preferred remote; the remote's name when the fetch
// succeeded in time, nothing otherwise (no remote, a failure, or the time limit).
std::optional<std::string> fetch_base_branch(const std::string& project,
                                             const std::string& base_branch);

// The sync status of `branch` against `base_branch` in the project, with the unfinished update of
// the card's worktree (used as given; a missing folder has none). Fails on validation, on a
// project that is no repository, and when git cannot count the two branches (git's message, e.g.
// a branch that does not exist).
Result<BranchSyncStatus> get_branch_sync_status(const std::string& project,
                                                const std::string& branch,
                                                const std::string& base_branch,
                                                const std::string& worktree);

}  // namespace zarn

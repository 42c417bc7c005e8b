/*
 * Works out how a branch stands against its base in three steps. A rev-list over the symmetric
 * range counts commits on each side. A best-effort fetch from one remote then adds how far the
 * remote's base is ahead of the local base. Last, the worktree's merge state is read. The count
 * parsing is strict, so unexpected git output becomes an error rather than a wrong number.
 */
#include "git/sync.h"

#include <charconv>

#include "git/merge.h"
#include "git/ref_names.h"
#include "git/repository.h"
#include "git/runner.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace {

// Splits on ASCII white space and skips runs of it; the views point into text and live only as
// long as it. "a\t b\n" gives {"a", "b"}, and empty or all-blank text gives none.
std::vector<std::string_view> words(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
  std::vector<std::string_view> found;
  size_t position = text.find_first_not_of(kWhiteSpace);
  while (position != std::string_view::npos) {
    const size_t end = text.find_first_of(kWhiteSpace, position);
    found.push_back(text.substr(position, end - position));
    position = end == std::string_view::npos ? end : text.find_first_not_of(kWhiteSpace, end);
  }
  return found;
}

// Returns "origin" wherever it appears in the list, else the first non-empty name; a failing git
// remote is treated like having no remote.
std::optional<std::string> preferred_remote(const std::string& project) {
  auto listing = run_git(project, {"remote"});
  if (!listing) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& line : split(*listing, '\n')) {
    const std::string_view name = trim(line);
    if (name == "origin") return std::string(name);
    if (!first && !name.empty()) first = std::string(name);
  }
  return first;
}

}  // namespace

// Only one "+" is stripped, and the next character must be a digit, so "+ " and "++1" fail. The
// end check makes "3x" fail instead of giving 3, and from_chars reports 4294967296 as out of
// range.
std::optional<uint32_t> parse_count(std::string_view word) {
  if (starts_with(word, "+")) word.remove_prefix(1);
  if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// For "3\t2\n" this gives (3, 2).
std::optional<std::pair<uint32_t, uint32_t>> parse_left_right_counts(std::string_view text) {
  const auto found = words(text);
  if (found.size() < 2) return std::nullopt;
  const auto left = parse_count(found[0]);
  const auto right = parse_count(found[1]);
  if (!left || !right) return std::nullopt;
  return std::pair{*left, *right};
}

// Uses run_process directly so the environment and time limit can be set; --end-of-options keeps a
// remote or branch starting with "-" from being read as an option.
std::optional<std::string> fetch_base_branch(const std::string& project,
                                             const std::string& base_branch) {
  auto remote = preferred_remote(project);
  if (!remote) return std::nullopt;
  ProcessSpec spec;
  spec.program = "git";
  spec.args = {"fetch", "--quiet", "--end-of-options", *remote, base_branch};
  spec.cwd = project;
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_SSH_COMMAND", "ssh -oBatchMode=yes"}};
  spec.time_limit = kFetchTimeLimit;
  auto fetched = run_process(spec);
  // Any failure, including the time limit, only drops the remote part of the status.
  if (!fetched || fetched->timed_out || !fetched->succeeded()) return std::nullopt;
  return remote;
}

Result<BranchSyncStatus> get_branch_sync_status(const std::string& project,
                                                const std::string& branch,
                                                const std::string& base_branch,
                                                const std::string& worktree) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  if (auto valid = check_branch_name(branch); !valid) return std::move(valid).take_error();
  if (auto valid = check_base_branch(base_branch); !valid) return std::move(valid).take_error();
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  // With --left-right over the three-dot range, the left count is commits only on base and the
  // right is commits only on branch. If base gained 3 commits after the fork and the branch 2, the
  // output "3\t2" gives behind 3 and ahead 2.
  auto counted = run_git(*directory, {"rev-list", "--left-right", "--count", "--end-of-options",
                                      base_branch + "..." + branch});
  if (!counted) return std::move(counted).take_error();
  const auto counts = parse_left_right_counts(*counted);
  if (!counts) return Error{"Unexpected rev-list output: " + *counted};

  BranchSyncStatus status;
  status.behind = counts->first;
  status.ahead = counts->second;
  status.checked_remote = fetch_base_branch(*directory, base_branch);
  if (status.checked_remote) {
    // The two-dot range counts commits of the remote's base missing from local base, such as 4
    // after four pushes. An unparsable answer gives 0, and a failed one leaves the field
    // untouched.
    auto remote_count =
        run_git(*directory, {"rev-list", "--count", "--end-of-options",
                             base_branch + ".." + *status.checked_remote + "/" + base_branch});
    if (remote_count) status.remote_ahead_of_base = parse_count(trim(*remote_count)).value_or(0);
  }
  // The worktree path is used without checks; conflicts are looked up only while a merge is in
  // progress.
  status.merge_in_progress = worktree_merge_in_progress(worktree);
  if (status.merge_in_progress) status.conflicts = unresolved_conflicts(worktree);
  return status;
}

}  // namespace zarn

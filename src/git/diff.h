// What a card changed, in the three shapes the page asks for: a list of files with their own
// patches and line counts plus a short status (DiffReviewData, the review screen), only the
// totals (DiffStats, the card), or one titled text (get_branch_diff).
//
// The answer comes from the card's worktree as it is on disk, compared with the point where the
// card's branch left the base branch (its merge base, see git/diff_listing.h), so commits that
// reach the base after the card started are never shown as the card's: work the agent has
// committed or not and files git does not track yet count, except the files the worktree's setup
// command left untouched since (git/setup_changes.h), which are not the card's. A new file counts
// its lines in the totals as in the review. Files are named as on disk, however git would quote
// them. When the worktree no longer exists, the committed difference base...branch is shown
// instead; a project without git gets the list of files modified since the agent started. Nothing
// is cached: every call asks git afresh.
//
// Within a worktree every single git run is best-effort: a failed run leaves out what it would
// have added and the call still succeeds. Only validation, locating the worktree, preparing its
// empty folders and the one git run of the missing-worktree form fail a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

// The arguments every diff command takes. The worktree is always derived from the card id (the
// page's worktreePath is not used); since_ms matters only when uses_git is false.
struct BranchDiffRequest {
  std::string project_path;
  std::string base_branch;
  std::string branch_name;
  std::string card_id;
  bool uses_git = true;
  int64_t since_ms = 0;
};

Result<DiffReviewData> collect_worktree_diff_structured(const BranchDiffRequest& request);
Result<DiffStats> collect_worktree_diff_stats(const BranchDiffRequest& request);
Result<std::string> collect_worktree_diff(const BranchDiffRequest& request);

// The worktree forms of the three, for a worktree top `worktree` compared with where its HEAD
// left `base_branch`; a base that names no commit leaves only the untracked files. The structured
// form runs git a fixed number of times whatever the number of files. Entries are named by the
// file's path (a rename by its new path), decoded as UTF-8 with invalid bytes replaced; a file's
// status comes from `git diff --name-status`; binary tracked files are left out.
DiffReviewData diff_worktree_structured(const std::string& worktree,
                                        const std::string& base_branch);
DiffStats diff_worktree_stats(const std::string& worktree, const std::string& base_branch);
std::string diff_worktree_text(const std::string& worktree, const std::string& base_branch);

// Regular files below `project` modified after since_ms (whole seconds, rounded toward zero),
// outside top-level hidden entries, as "./" paths, sorted, at most 200 lines, trimmed. A failed
// listing is empty.
std::string collect_non_git_changes(const std::string& project, int64_t since_ms);

struct NumstatLine {
  uint32_t additions = 0;
  uint32_t deletions = 0;
  std::string path;
};

// One trimmed line of `git diff --numstat`: "added<TAB>deleted<TAB>path". Nothing for fewer than
// three fields, a count that is not an unsigned 32-bit number (git's "-" for binary files
// included) or an empty path.
std::optional<NumstatLine> parse_numstat_line(std::string_view line);

// The sums of every accepted line; lines that do not parse are skipped. Sums wrap at 2^32.
DiffStats aggregate_numstat_output(std::string_view text);

// "added", "deleted" or "renamed" by the first letter A, D or R of a name-status field;
// "modified" for anything else.
std::string diff_status_from_name_status(std::string_view field);

// Orders entries by the bytes of their paths (shorter first on a common prefix), stable.
void sort_diff_entries(std::vector<DiffFileEntry>& entries);

// `git status --short --branch`, trimmed; nothing when it fails or prints nothing.
std::optional<std::string> worktree_status_summary(const std::string& worktree);

struct PatchLineCounts {
  uint32_t additions = 0;
  uint32_t deletions = 0;
};

// The added and removed lines of a unified diff: only lines inside a hunk, as many as its "@@"
// header announces, so that header lines ("+++ b/x", "--- a/x") never count while a content line
// that itself begins with "++" or "--" does. Sums wrap at 2^32.
PatchLineCounts count_patch_lines(std::string_view patch);

}  // namespace zarn

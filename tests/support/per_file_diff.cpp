/*
 * Builds the structured diff one git call at a time. It finds the merge base of `base` and HEAD,
 * falling back to `base` itself. It runs one patch per numstat record, then fills in statuses from
 * name-status, then adds untracked files not already listed, counting their added lines from the
 * patch. Any git failure reads as empty output, so the result simply lacks that part.
 */
#include "support/per_file_diff.h"

#include <algorithm>

#include "git/diff.h"
#include "git/diff_listing.h"
#include "git/runner.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn::testing {
namespace {

// Answers an empty string both when git cannot start and when it exits with failure, never
// throwing.
std::string raw_git(const std::string& worktree, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = args;
  spec.cwd = worktree;
  auto output = run_process(spec);
  return output && output->succeeded() ? output->standard_output : std::string();
}

}  // namespace

DiffReviewData per_file_structured_diff(const std::string& worktree, const std::string& base) {
  DiffReviewData review;
  if (auto status = run_git(worktree, {"status", "--short", "--branch"})) {
    if (!trim(*status).empty()) review.status_summary = std::string(trim(*status));
  }

  std::string fork = std::string(trim(raw_git(worktree, {"merge-base", base, "HEAD"})));
  // Without a merge base (an unknown `base`, unrelated histories), the diff runs against `base`
  // directly.
  if (fork.empty()) fork = base;

  std::vector<std::string> remembered;
  const auto numstat = parse_numstat_z(raw_git(worktree, {"diff", "--numstat", "-z", fork}));
  for (const auto& record : numstat.value_or(std::vector<NumstatRecord>())) {
    // A record missing either count gets no entry here, and its status from name-status finds
    // nothing to update.
    if (!record.additions || !record.deletions) continue;
    // The last path is the new name of a rename; remembering it keeps the untracked pass from
    // listing the same path twice.
    remembered.push_back(record.paths.back());
    std::vector<std::string> args = {"diff", fork, "--"};
    args.insert(args.end(), record.paths.begin(), record.paths.end());
    // "modified" holds only until the name-status pass below replaces it.
    review.files.push_back({record.paths.back(), "modified", *record.additions, *record.deletions,
                            decode_utf8_lossy(raw_git(worktree, args))});
  }

  const auto name_status =
      parse_name_status_z(raw_git(worktree, {"diff", "--name-status", "-z", fork}));
  for (const auto& record : name_status.value_or(std::vector<NameStatusRecord>())) {
    for (auto& entry : review.files) {
      // Entries match on the last path only, and only the first matching entry is updated.
      if (entry.path == record.paths.back()) {
        entry.status = diff_status_from_name_status(record.status);
        break;
      }
    }
  }

  const std::string untracked =
      raw_git(worktree, {"ls-files", "--others", "--exclude-standard", "-z"});
  for (const auto& path : split(untracked, '\0')) {
    if (path.empty()) continue;
    if (std::find(remembered.begin(), remembered.end(), path) != remembered.end()) continue;
    ProcessSpec spec;
    spec.program = "git";
    // `git diff --no-index` exits with failure whenever the files differ, so only whether the
    // process started is checked, not its exit status.
    spec.args = {"diff", "--no-index", "/dev/null", path};
    spec.cwd = worktree;
    auto output = run_process(spec);
    DiffFileEntry entry{path, "added", 0, 0,
                        output ? decode_utf8_lossy(output->standard_output) : std::string()};
    // A new file's patch is one hunk: every line after its header is an added line.
    bool in_hunk = false;
    for (const auto& patch_line : split(entry.patch, '\n')) {
      // The "+++ b/path" header line comes before the first "@@ ", so it is not counted. For "---
      // /dev/null", "+++ b/a", "@@ -0,0 +1,2 @@", "+x", "+y" the count is 2.
      if (in_hunk && starts_with(patch_line, "+")) ++entry.additions;
      if (starts_with(patch_line, "@@ ")) in_hunk = true;
    }
    review.files.push_back(std::move(entry));
  }

  for (auto& entry : review.files) entry.path = decode_utf8_lossy(entry.path);
  // The sort is stable, so two entries with the same path keep the order they were added in.
  std::stable_sort(review.files.begin(), review.files.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  return review;
}

}  // namespace zarn::testing

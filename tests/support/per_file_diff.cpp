#include "support/per_file_diff.h"

#include <algorithm>

#include "git/diff.h"
#include "git/runner.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn::testing {

DiffReviewData per_file_structured_diff(const std::string& worktree, const std::string& base) {
  DiffReviewData review;
  if (auto status = run_git(worktree, {"status", "--short", "--branch"})) {
    if (!trim(*status).empty()) review.status_summary = std::string(trim(*status));
  }

  std::vector<std::string> remembered;
  auto numstat = run_git(worktree, {"diff", "--numstat", base});
  for (const auto& line : split(numstat ? *numstat : "", '\n')) {
    auto parsed = parse_numstat_line(trim(line));
    if (!parsed) continue;
    remembered.push_back(parsed->path);
    auto patch = run_git(worktree, {"diff", base, "--", parsed->path});
    review.files.push_back({parsed->path, "modified", parsed->additions, parsed->deletions,
                            patch ? *patch : std::string()});
  }

  auto name_status = run_git(worktree, {"diff", "--name-status", base});
  for (const auto& raw_line : split(name_status ? *name_status : "", '\n')) {
    const std::string line(trim(raw_line));
    if (line.empty()) continue;
    const std::string field = line.substr(0, line.find_first_of(" \t"));
    const size_t last_space = line.find_last_of(" \t");
    const std::string path = last_space == std::string::npos ? line : line.substr(last_space + 1);
    if (path.empty()) continue;
    for (auto& entry : review.files) {
      if (entry.path == path) {
        entry.status = diff_status_from_name_status(field);
        break;
      }
    }
  }

  auto untracked = run_git(worktree, {"ls-files", "--others", "--exclude-standard"});
  for (const auto& raw_line : split(untracked ? *untracked : "", '\n')) {
    const std::string path(trim(raw_line));
    if (path.empty()) continue;
    if (std::find(remembered.begin(), remembered.end(), path) != remembered.end()) continue;
    ProcessSpec spec{
        .program = "git", .args = {"diff", "--no-index", "/dev/null", path}, .cwd = worktree};
    auto output = run_process(spec);
    DiffFileEntry entry{path, "added", 0, 0,
                        output ? decode_utf8_lossy(output->standard_output) : std::string()};
    for (const auto& patch_line : split(entry.patch, '\n')) {
      if (starts_with(patch_line, "+")) ++entry.additions;
    }
    review.files.push_back(std::move(entry));
  }

  std::stable_sort(review.files.begin(), review.files.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  return review;
}

}  // namespace zarn::testing

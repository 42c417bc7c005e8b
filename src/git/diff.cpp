#include "git/diff.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <unordered_set>

#include "git/diff_patches.h"
#include "git/empty_directories.h"
#include "git/repository.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr std::string_view kAppliedInProjectNote =
    "\n\nChanges were applied directly in your project folder.";

// Lines of git output with their line endings and surrounding white space removed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::optional<uint32_t> parse_count(std::string_view text) {
  if (starts_with(text, "+")) text.remove_prefix(1);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The comparison with the base branch; the base is always taken as a revision, never as an
// option or a path.
std::vector<std::string> diff_against(const std::string& base_branch,
                                      std::initializer_list<std::string> options) {
  std::vector<std::string> args = {"diff"};
  args.insert(args.end(), options);
  args.insert(args.end(), {"--end-of-options", base_branch, "--"});
  return args;
}

std::string output_or_empty(Result<std::string> output) {
  return output ? std::move(output).value() : std::string();
}

std::string range_text(const BranchDiffRequest& request) {
  return request.base_branch + "..." + request.branch_name;
}

enum class DiffSource { kNonGitFolder, kCommittedRange, kWorktree };

struct DiffOpening {
  DiffSource source = DiffSource::kNonGitFolder;
  std::string project;   // validated project folder
  std::string worktree;  // set for kWorktree
};

// The steps every diff command begins with: validate the folder, find the card's worktree and
// make its empty folders visible to git.
Result<DiffOpening> open_diff(const BranchDiffRequest& request) {
  auto project = validate_project_directory(request.project_path);
  if (!project) return std::move(project).take_error();
  DiffOpening opening{DiffSource::kNonGitFolder, *project, {}};
  if (!request.uses_git) return opening;
  if (auto status = ensure_git_repository(opening.project); !status) {
    return std::move(status).take_error();
  }
  auto worktree = resolve_worktree_path(opening.project, request.card_id);
  if (!worktree) return std::move(worktree).take_error();
  struct stat info;
  if (::lstat(worktree->c_str(), &info) != 0) {
    opening.source = DiffSource::kCommittedRange;
    return opening;
  }
  if (auto status = materialize_empty_directories(*worktree); !status) {
    return std::move(status).take_error();
  }
  opening.source = DiffSource::kWorktree;
  opening.worktree = std::move(worktree).value();
  return opening;
}

Result<std::string> committed_range_diff(const std::string& project,
                                         const BranchDiffRequest& request, bool numstat) {
  std::vector<std::string> args = {"diff"};
  if (numstat) args.push_back("--numstat");
  args.insert(args.end(), {"--end-of-options", range_text(request), "--"});
  return run_git(project, args);
}

}  // namespace

std::optional<NumstatLine> parse_numstat_line(std::string_view line) {
  const std::vector<std::string> fields = split(line, '\t');
  if (fields.size() < 3) return std::nullopt;
  auto additions = parse_count(fields[0]);
  auto deletions = parse_count(fields[1]);
  const std::string_view path = trim(fields[2]);
  if (!additions || !deletions || path.empty()) return std::nullopt;
  return NumstatLine{*additions, *deletions, std::string(path)};
}

DiffStats aggregate_numstat_output(std::string_view text) {
  DiffStats stats;
  for (std::string_view line : trimmed_lines(text)) {
    if (auto parsed = parse_numstat_line(line)) {
      stats.additions += parsed->additions;
      stats.deletions += parsed->deletions;
      stats.files += 1;
    }
  }
  return stats;
}

std::string diff_status_from_name_status(std::string_view field) {
  static constexpr std::pair<char, std::string_view> kStatuses[] = {
      {'A', "added"}, {'D', "deleted"}, {'R', "renamed"}};
  for (const auto& [letter, status] : kStatuses) {
    if (!field.empty() && field.front() == letter) return std::string(status);
  }
  return "modified";
}

void apply_name_status_output(std::vector<DiffFileEntry>& entries, std::string_view output) {
  for (std::string_view line : trimmed_lines(output)) {
    if (line.empty()) continue;
    const std::string_view field =
        line.substr(0, std::find_if(line.begin(), line.end(), is_ascii_space) - line.begin());
    std::string_view last_word = line;
    const auto last_space = std::find_if(line.rbegin(), line.rend(), is_ascii_space);
    if (last_space != line.rend()) last_word = line.substr(line.rend() - last_space);
    if (last_word.empty()) continue;
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const DiffFileEntry& candidate) {
      return candidate.path == last_word;
    });
    if (entry != entries.end()) entry->status = diff_status_from_name_status(field);
  }
}

void sort_diff_entries(std::vector<DiffFileEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DiffFileEntry& a, const DiffFileEntry& b) { return a.path < b.path; });
}

std::optional<std::string> worktree_status_summary(const std::string& worktree) {
  auto output = run_git(worktree, {"status", "--short", "--branch"});
  if (!output) return std::nullopt;
  const std::string_view summary = trim(*output);
  if (summary.empty()) return std::nullopt;
  return std::string(summary);
}

std::vector<std::string> list_untracked_files(const std::string& worktree) {
  const std::string output =
      output_or_empty(run_git(worktree, {"ls-files", "--others", "--exclude-standard"}));
  std::vector<std::string> paths;
  for (std::string_view line : trimmed_lines(output)) {
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

uint32_t count_added_lines(std::string_view patch) {
  uint32_t count = 0;
  for (size_t start = 0; start < patch.size();) {
    if (patch[start] == '+') ++count;
    const size_t end = patch.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

std::string collect_non_git_changes(const std::string& project, int64_t since_ms) {
  const int64_t since_seconds = since_ms / 1000;
  const std::string script = "find . -type f -newermt @" + std::to_string(since_seconds) +
                             " ! -path './.*' ! -path './.git/*' 2>/dev/null | sort | head -200";
  return std::string(trim(output_or_empty(run_shell_output("sh", {"-c", script}, project))));
}

DiffReviewData diff_worktree_structured(const std::string& worktree,
                                        const std::string& base_branch) {
  // The runs do not depend on one another, so they overlap: the answer then costs about as much
  // as its slowest run, the whole patch.
  auto summary = std::async(std::launch::async, [&] { return worktree_status_summary(worktree); });
  auto numstat = std::async(std::launch::async, [&] {
    return output_or_empty(run_git(worktree, diff_against(base_branch, {"--numstat"})));
  });
  auto name_status = std::async(std::launch::async, [&] {
    return output_or_empty(run_git(worktree, diff_against(base_branch, {"--name-status"})));
  });
  struct NewFiles {
    std::vector<std::string> paths;
    std::vector<std::string> patches;
  };
  auto new_files = std::async(std::launch::async, [&] {
    NewFiles listed{list_untracked_files(worktree), {}};
    listed.patches = untracked_file_patches(worktree, listed.paths);
    return listed;
  });
  const std::optional<std::string> whole_patch = read_whole_patch(worktree, base_branch);

  DiffReviewData review;
  std::vector<std::string> tracked_paths;
  const std::string numstat_text = numstat.get();
  for (std::string_view line : trimmed_lines(numstat_text)) {
    auto parsed = parse_numstat_line(line);
    if (!parsed) continue;
    tracked_paths.push_back(parsed->path);
    review.files.push_back(
        {std::move(parsed->path), "modified", parsed->additions, parsed->deletions, {}});
  }
  std::vector<std::string> patches =
      tracked_file_patches(worktree, base_branch, whole_patch, tracked_paths);
  for (size_t i = 0; i < patches.size(); ++i) review.files[i].patch = std::move(patches[i]);

  apply_name_status_output(review.files, name_status.get());

  const std::unordered_set<std::string> remembered(tracked_paths.begin(), tracked_paths.end());
  NewFiles untracked = new_files.get();
  for (size_t i = 0; i < untracked.paths.size(); ++i) {
    if (remembered.contains(untracked.paths[i])) continue;
    const uint32_t additions = count_added_lines(untracked.patches[i]);
    review.files.push_back(
        {std::move(untracked.paths[i]), "added", additions, 0, std::move(untracked.patches[i])});
  }

  review.status_summary = summary.get();
  sort_diff_entries(review.files);
  return review;
}

DiffStats diff_worktree_stats(const std::string& worktree, const std::string& base_branch) {
  const std::string numstat =
      output_or_empty(run_git(worktree, diff_against(base_branch, {"--numstat"})));
  DiffStats stats;
  std::unordered_set<std::string> remembered;
  for (std::string_view line : trimmed_lines(numstat)) {
    auto parsed = parse_numstat_line(line);
    if (!parsed) continue;
    stats.additions += parsed->additions;
    stats.deletions += parsed->deletions;
    stats.files += 1;
    remembered.insert(std::move(parsed->path));
  }
  for (const auto& path : list_untracked_files(worktree)) {
    if (!remembered.contains(path)) stats.files += 1;
  }
  return stats;
}

std::string diff_worktree_text(const std::string& worktree, const std::string& base_branch) {
  // "--" keeps a file name that looks like an option from being read as one.
  static constexpr std::string_view kUntrackedScript =
      "git ls-files --others --exclude-standard -z | while IFS= read -r -d '' f; do "
      "echo \"--- new file: $f ---\"; git diff --no-index -- /dev/null \"$f\" 2>/dev/null || true; "
      "done";
  const std::pair<std::string, Result<std::string>> sections[] = {
      {"── git status ──\n", run_git(worktree, {"status", "--short", "--branch"})},
      {"── changes vs " + base_branch + " (includes uncommitted) ──\n",
       run_git(worktree, diff_against(base_branch, {}))},
      {"── untracked files ──\n",
       run_shell_output("bash", {"-c", std::string(kUntrackedScript)}, worktree)},
  };
  std::vector<std::string> texts;
  for (const auto& [title, output] : sections) {
    if (!output) continue;
    const std::string_view body = trim(*output);
    if (!body.empty()) texts.push_back(title + std::string(body));
  }
  return join(texts, "\n\n");
}

Result<DiffReviewData> collect_worktree_diff_structured(const BranchDiffRequest& request) {
  auto opening = open_diff(request);
  if (!opening) return std::move(opening).take_error();
  switch (opening->source) {
    case DiffSource::kWorktree:
      return diff_worktree_structured(opening->worktree, request.base_branch);
    case DiffSource::kCommittedRange: {
      auto output = committed_range_diff(opening->project, request, false);
      if (!output) return std::move(output).take_error();
      DiffReviewData review;
      if (trim(*output).empty()) return review;
      DiffFileEntry entry{range_text(request), "modified", 0, 0, {}};
      for (std::string_view line : split(*output, '\n')) {
        if (starts_with(line, "+")) entry.additions += 1;
        if (starts_with(line, "-")) entry.deletions += 1;
      }
      entry.patch = std::move(output).value();
      review.files.push_back(std::move(entry));
      return review;
    }
    case DiffSource::kNonGitFolder: {
      const std::string changes = collect_non_git_changes(opening->project, request.since_ms);
      DiffReviewData review;
      if (changes.empty()) return review;
      review.files.push_back(
          {"changed files", "modified", 0, 0, changes + std::string(kAppliedInProjectNote)});
      review.status_summary = "Files modified since this task started (non-Git project)";
      return review;
    }
  }
  return DiffReviewData{};
}

Result<DiffStats> collect_worktree_diff_stats(const BranchDiffRequest& request) {
  auto opening = open_diff(request);
  if (!opening) return std::move(opening).take_error();
  switch (opening->source) {
    case DiffSource::kWorktree:
      return diff_worktree_stats(opening->worktree, request.base_branch);
    case DiffSource::kCommittedRange: {
      auto output = committed_range_diff(opening->project, request, true);
      if (!output) return std::move(output).take_error();
      return aggregate_numstat_output(*output);
    }
    case DiffSource::kNonGitFolder: {
      DiffStats stats;
      const std::string changes = collect_non_git_changes(opening->project, request.since_ms);
      for (std::string_view line : trimmed_lines(changes)) {
        if (!line.empty()) stats.files += 1;
      }
      return stats;
    }
  }
  return DiffStats{};
}

Result<std::string> collect_worktree_diff(const BranchDiffRequest& request) {
  auto opening = open_diff(request);
  if (!opening) return std::move(opening).take_error();
  switch (opening->source) {
    case DiffSource::kWorktree:
      return diff_worktree_text(opening->worktree, request.base_branch);
    case DiffSource::kCommittedRange:
      return committed_range_diff(opening->project, request, false);
    case DiffSource::kNonGitFolder: {
      const std::string changes = collect_non_git_changes(opening->project, request.since_ms);
      if (changes.empty()) return std::string();
      return "── files modified since this task started ──\n" + changes +
             std::string(kAppliedInProjectNote);
    }
  }
  return std::string();
}

}  // namespace zarn

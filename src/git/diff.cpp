/*
 * Produces a card's changes against its base branch in three shapes: per-file review entries with
 * patches, totals of files and lines, and plain text. Each public collect_* function first calls
 * open_diff, which picks one of three sources. A non-git folder yields files newer than a start
 * time. A git project with nothing at the card's worktree path yields the committed base...branch
 * range. A live worktree is measured from its fork point with the base. For a worktree, tracked
 * files come from numstat and name-status, untracked files from their new-file patches, and setup
 * files left untouched are dropped. Independent git runs overlap through std::async.
 */
#include "git/diff.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <tuple>
#include <unordered_set>

#include "git/diff_listing.h"
#include "git/diff_patches.h"
#include "git/empty_directories.h"
#include "git/repository.h"
#include "git/runner.h"
#include "git/setup_changes.h"
#include "git/worktree.h"
#include "git/worktree_guard.h"
#include "util/text.h"

namespace zarn {
namespace {

// Appended to the non-git output of both the review and the text form, after the list of changed
// files.
constexpr std::string_view kAppliedInProjectNote =
    "\n\nChanges were applied directly in your project folder.";

// Lines of git output with their line endings and surrounding white space removed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  // A last line with no newline is still taken, and text ending in "\n" adds no empty line at the
  // end. Blank lines in the middle do come back as empty views, so "a\n\nb" gives "a", "" and "b".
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

// Accepts an optional leading '+' and then only digits filling the whole field. "12" gives 12 and
// "+3" gives 3, while "-" (what numstat prints for a binary file), "" or "4x" give nothing.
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
  // With base "main" and options {"--numstat","-z"} this builds: diff --numstat -z
  // --end-of-options main --.
  std::vector<std::string> args = {"diff"};
  args.insert(args.end(), options);
  args.insert(args.end(), {"--end-of-options", base_branch, "--"});
  return args;
}

// A failed run counts as no output at all, so callers cannot tell a failure from an empty result.
std::string output_or_empty(Result<std::string> output) {
  return output ? std::move(output).value() : std::string();
}

// The three-dot form makes git diff compare the branch with its merge base with the base branch,
// not with the base's current tip.
std::string range_text(const BranchDiffRequest& request) {
  return request.base_branch + "..." + request.branch_name;
}

enum class DiffSource { kNonGitFolder, kCommittedRange, kWorktree };

// What open_diff found: the source to read, the project folder, and, for kWorktree only, the
// worktree path.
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
  // Non-git folders skip the repository check and the worktree lookup entirely.
  if (!request.uses_git) return opening;
  if (auto status = ensure_git_repository(opening.project); !status) {
    return std::move(status).take_error();
  }
  auto worktree = resolve_worktree_path(opening.project, request.card_id);
  if (!worktree) return std::move(worktree).take_error();
  struct stat info;
  // lstat does not follow links, so even a dangling symlink counts as present. Only when nothing
  // exists at the path does the diff fall back to the branches' committed range.
  if (::lstat(worktree->c_str(), &info) != 0) {
    opening.source = DiffSource::kCommittedRange;
    return opening;
  }
  // Something exists at the path, so it has to pass require_card_worktree before it is read, and a
  // failure ends the diff with that error.
  auto card_worktree = require_card_worktree(opening.project, *worktree);
  if (!card_worktree) return std::move(card_worktree).take_error();
  // Empty directories are made visible before any listing, so every later git run sees them.
  if (auto status = materialize_empty_directories(*card_worktree); !status) {
    return std::move(status).take_error();
  }
  opening.source = DiffSource::kWorktree;
  opening.worktree = std::move(worktree).value();
  return opening;
}

Result<std::string> committed_range_diff(const std::string& project,
                                         const BranchDiffRequest& request, bool numstat) {
  // Runs in the project folder rather than a worktree. For example, numstat gives: diff --numstat
  // --end-of-options main...card --.
  std::vector<std::string> args = {"diff"};
  if (numstat) args.push_back("--numstat");
  args.insert(args.end(), {"--end-of-options", range_text(request), "--"});
  return run_git(project, args);
}

// Reads a decimal number off the front of `text`.
std::optional<uint64_t> take_number(std::string_view& text) {
  // On failure the text is left untouched. On success the digits are consumed, so "12,3" returns
  // 12 and leaves ",3".
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(end - text.data());
  return value;
}

// "start[,count]" off the front of `text`: the count, 1 when left out.
std::optional<uint64_t> take_range_count(std::string_view& text) {
  // The start line number is read only to step past it; only the count matters.
  if (!take_number(text)) return std::nullopt;
  if (!starts_with(text, ",")) return 1;
  text.remove_prefix(1);
  return take_number(text);
}

// "@@ -old_start[,old_count] +new_start[,new_count] @@": the two counts.
std::optional<std::pair<uint64_t, uint64_t>> hunk_line_counts(std::string_view line) {
  // For "@@ -5,3 +5 @@ fn" this returns (3, 1): the new count is left out, so it is 1. Text after
  // " @@" is ignored.
  if (!starts_with(line, "@@ -")) return std::nullopt;
  line.remove_prefix(4);
  const auto old_count = take_range_count(line);
  if (!old_count || !starts_with(line, " +")) return std::nullopt;
  line.remove_prefix(2);
  const auto new_count = take_range_count(line);
  if (!new_count || !starts_with(line, " @@")) return std::nullopt;
  return std::pair{*old_count, *new_count};
}

// The files of `git diff --numstat -z <fork>` that have line counts (binary files have none and
// are left out), with their raw paths.
std::vector<NumstatRecord> counted_tracked_files(const std::optional<std::string>& numstat) {
  // A failed run, unparsable output or a record missing either count gives nothing for that input.
  // Files without counts are binary files.
  std::vector<NumstatRecord> counted;
  if (!numstat) return counted;
  auto records = parse_numstat_z(*numstat);
  if (!records) return counted;
  for (auto& record : *records) {
    if (record.additions && record.deletions) counted.push_back(std::move(record));
  }
  return counted;
}

std::optional<std::string> numstat_against(const std::string& worktree,
                                           const std::optional<std::string>& fork) {
  // With no fork point there is nothing to compare with, so no git process is started.
  if (!fork) return std::nullopt;
  return run_git_raw(worktree, diff_against(*fork, {"--numstat", "-z"}));
}

// Untracked files with their new-file patches.
struct NewFiles {
  std::vector<std::string> paths;
  std::vector<std::string> patches;
};

// The files the worktree's setup command left untouched since, which are not the card's work; a
// file the card's commits changed counts as they have it.
using LeftOut = std::unordered_set<std::string>;

// Starts from every setup file still untouched, then keeps in any path the card's own commits
// (fork..HEAD) changed. --no-renames lists a rename as a delete plus an add, so both names come
// back. With no fork point, every untouched file stays left out.
LeftOut setup_files_left_out(const std::string& worktree, const std::optional<std::string>& fork) {
  const std::vector<std::string> untouched = untouched_setup_files(worktree);
  if (untouched.empty()) return {};
  LeftOut left_out(untouched.begin(), untouched.end());
  if (fork) {
    const auto committed = run_git_raw(worktree, {"diff", "--name-only", "-z", "--no-renames",
                                                  "--end-of-options", *fork, "HEAD", "--"});
    for (const auto& path : split_nul_fields(committed.value_or(""))) left_out.erase(path);
  }
  return left_out;
}

// A record is dropped only when all of its paths are left out. A rename that touches one kept path
// stays in.
bool is_left_out(const LeftOut& left_out, const std::vector<std::string>& paths) {
  return std::all_of(paths.begin(), paths.end(),
                     [&](const std::string& path) { return left_out.contains(path); });
}

// The filtering happens before the patches are made, so patches[i] belongs to paths[i]. Both
// callers index the two lists together.
NewFiles list_new_files(const std::string& worktree, const LeftOut& left_out) {
  NewFiles listed{list_untracked_files(worktree), {}};
  std::erase_if(listed.paths, [&](const std::string& path) { return left_out.contains(path); });
  listed.patches = untracked_file_patches(worktree, listed.paths);
  return listed;
}

std::vector<NumstatRecord> counted_tracked_files(const std::optional<std::string>& numstat,
                                                 const LeftOut& left_out) {
  // The same tracked list as above, minus records whose paths all belong to the setup.
  std::vector<NumstatRecord> counted = counted_tracked_files(numstat);
  std::erase_if(counted,
                [&](const NumstatRecord& record) { return is_left_out(left_out, record.paths); });
  return counted;
}

}  // namespace

// "3\t1\tsrc/a.cpp" gives {3, 1, "src/a.cpp"}. A binary line "-\t-\timg.png", a line with fewer
// than three fields or one with an empty path gives nothing.
std::optional<NumstatLine> parse_numstat_line(std::string_view line) {
  const std::vector<std::string> fields = split(line, '\t');
  if (fields.size() < 3) return std::nullopt;
  auto additions = parse_count(fields[0]);
  auto deletions = parse_count(fields[1]);
  const std::string_view path = trim(fields[2]);
  if (!additions || !deletions || path.empty()) return std::nullopt;
  return NumstatLine{*additions, *deletions, std::string(path)};
}

// Lines that do not parse (blank or binary lines) add nothing, so files counts only the lines that
// have line counts.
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

// Only the first letter decides. "R100" is renamed, and any other letter, such as M, C or T, falls
// through to "modified".
std::string diff_status_from_name_status(std::string_view field) {
  static constexpr std::pair<char, std::string_view> kStatuses[] = {
      {'A', "added"}, {'D', "deleted"}, {'R', "renamed"}};
  for (const auto& [letter, status] : kStatuses) {
    if (!field.empty() && field.front() == letter) return std::string(status);
  }
  return "modified";
}

// Equal paths keep their earlier order, because the sort is stable.
void sort_diff_entries(std::vector<DiffFileEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DiffFileEntry& a, const DiffFileEntry& b) { return a.path < b.path; });
}

// A failed run and an empty status both give no summary.
std::optional<std::string> worktree_status_summary(const std::string& worktree) {
  auto output = run_git(worktree, {"status", "--short", "--branch"});
  if (!output) return std::nullopt;
  const std::string_view summary = trim(*output);
  if (summary.empty()) return std::nullopt;
  return std::string(summary);
}

// Counts only lines inside a hunk, as bounded by its header. While both remaining counts are zero,
// every line is only checked for a header. So "diff --git", "---" and "+++" lines before the first
// hunk are never counted. Example: "@@ -1,2 +1,3 @@" sets 2 old and 3 new; then " a" leaves (1,2),
// "-b" (0,2), "+c" (0,1) and "+d" (0,0), which gives 2 additions and 1 deletion.
PatchLineCounts count_patch_lines(std::string_view patch) {
  PatchLineCounts counts;
  uint64_t old_lines_left = 0;
  uint64_t new_lines_left = 0;
  for (size_t start = 0; start < patch.size();) {
    size_t end = patch.find('\n', start);
    if (end == std::string_view::npos) end = patch.size();
    const std::string_view line = patch.substr(start, end - start);
    start = end + 1;
    if (old_lines_left == 0 && new_lines_left == 0) {
      if (auto hunk = hunk_line_counts(line)) std::tie(old_lines_left, new_lines_left) = *hunk;
      continue;
    }
    const char marker = line.empty() ? ' ' : line.front();
    // A '+' is counted only while the header still promises new lines, so a stray '+' past the
    // hunk's end is not counted.
    if (marker == '+' && new_lines_left > 0) {
      counts.additions += 1;
      new_lines_left -= 1;
    } else if (marker == '-' && old_lines_left > 0) {
      counts.deletions += 1;
      old_lines_left -= 1;
    } else if (marker == ' ' && old_lines_left > 0 && new_lines_left > 0) {
      old_lines_left -= 1;
      new_lines_left -= 1;
    } else if (marker != '\\') {
      // Not the hunk its header announced: stop counting until the next hunk header.
      old_lines_left = 0;
      new_lines_left = 0;
    }
  }
  return counts;
}

std::string collect_non_git_changes(const std::string& project, int64_t since_ms) {
  // Milliseconds are truncated to whole seconds: 12345 ms becomes @12, and find then matches files
  // modified after that second.
  const int64_t since_seconds = since_ms / 1000;
  // './.*' already drops every hidden path, .git included. Errors go to /dev/null and only the
  // first 200 sorted paths are kept.
  const std::string script = "find . -type f -newermt @" + std::to_string(since_seconds) +
                             " ! -path './.*' ! -path './.git/*' 2>/dev/null | sort | head -200";
  return std::string(trim(output_or_empty(run_shell_output("sh", {"-c", script}, project))));
}

DiffReviewData diff_worktree_structured(const std::string& worktree,
                                        const std::string& base_branch) {
  // The runs overlap wherever one does not need another's answer: the answer then costs about as
  // much as finding the fork point and the slowest run after it, the whole patch.
  auto summary = std::async(std::launch::async, [&] { return worktree_status_summary(worktree); });
  // The fork point is read before the runs that need it start. The lambdas capture these locals by
  // reference, and every future is joined with get before the function returns.
  const std::optional<std::string> fork = fork_point(worktree, base_branch);
  const LeftOut left_out = setup_files_left_out(worktree, fork);
  auto new_files =
      std::async(std::launch::async, [&] { return list_new_files(worktree, left_out); });
  auto numstat = std::async(std::launch::async, [&] { return numstat_against(worktree, fork); });
  auto name_status = std::async(std::launch::async, [&]() -> std::optional<std::string> {
    if (!fork) return std::nullopt;
    return run_git_raw(worktree, diff_against(*fork, {"--name-status", "-z"}));
  });
  const std::optional<std::string> whole_patch =
      fork ? read_whole_patch(worktree, *fork) : std::nullopt;

  // Entries are matched on raw paths; the names shown are decoded only at the end.
  std::vector<std::string> raw_paths;
  std::vector<std::vector<std::string>> tracked_files;
  DiffReviewData review;
  // raw_paths, tracked_files and review.files grow together here, so index i names the same file
  // in all three. For a rename, back() is the new name.
  for (auto& record : counted_tracked_files(numstat.get(), left_out)) {
    raw_paths.push_back(record.paths.back());
    review.files.push_back({{}, "modified", *record.additions, *record.deletions, {}});
    tracked_files.push_back(std::move(record.paths));
  }
  if (fork) {
    // Patches come back in the order of tracked_files and fill the entries at the same index.
    std::vector<std::string> patches =
        tracked_file_patches(worktree, *fork, whole_patch, tracked_files);
    for (size_t i = 0; i < patches.size(); ++i) review.files[i].patch = std::move(patches[i]);
  }

  // Statuses are matched on the new raw path. A file with no matching record keeps "modified", and
  // records for files left out above are skipped.
  const auto listing = name_status.get();
  const auto statuses = listing ? parse_name_status_z(*listing) : std::nullopt;
  if (statuses) {
    for (const auto& record : *statuses) {
      const auto found = std::find(raw_paths.begin(), raw_paths.end(), record.paths.back());
      if (found == raw_paths.end()) continue;
      review.files[found - raw_paths.begin()].status = diff_status_from_name_status(record.status);
    }
  }

  // An untracked path that is already a tracked entry is not listed a second time.
  const std::unordered_set<std::string> remembered(raw_paths.begin(), raw_paths.end());
  NewFiles untracked = new_files.get();
  for (size_t i = 0; i < untracked.paths.size(); ++i) {
    if (remembered.contains(untracked.paths[i])) continue;
    raw_paths.push_back(untracked.paths[i]);
    // The counts come from the file's new-file patch, the same way diff_worktree_stats counts
    // them, so the two forms agree.
    const PatchLineCounts counts = count_patch_lines(untracked.patches[i]);
    review.files.push_back(
        {{}, "added", counts.additions, counts.deletions, std::move(untracked.patches[i])});
  }
  // Decoding happens only here because matching above needed the exact raw bytes.
  for (size_t i = 0; i < review.files.size(); ++i) {
    review.files[i].path = decode_utf8_lossy(raw_paths[i]);
  }

  review.status_summary = summary.get();
  // Sorting after decoding orders the entries by the names that are shown.
  sort_diff_entries(review.files);
  return review;
}

DiffStats diff_worktree_stats(const std::string& worktree, const std::string& base_branch) {
  const std::optional<std::string> fork = fork_point(worktree, base_branch);
  // numstat runs while the setup files and untracked files are gathered below. It reads fork and
  // worktree by reference, both of which outlive the get.
  auto numstat = std::async(std::launch::async, [&] { return numstat_against(worktree, fork); });
  const LeftOut left_out = setup_files_left_out(worktree, fork);
  // New files count their lines exactly as the review counts them: from their patches.
  const NewFiles untracked = list_new_files(worktree, left_out);

  DiffStats stats;
  std::unordered_set<std::string> remembered;
  // Mirrors diff_worktree_structured's counting, including the left-out setup files and the
  // skipping of duplicate untracked paths, without building any patches.
  for (auto& record : counted_tracked_files(numstat.get(), left_out)) {
    stats.additions += *record.additions;
    stats.deletions += *record.deletions;
    stats.files += 1;
    remembered.insert(std::move(record.paths.back()));
  }
  for (size_t i = 0; i < untracked.paths.size(); ++i) {
    if (remembered.contains(untracked.paths[i])) continue;
    const PatchLineCounts counts = count_patch_lines(untracked.patches[i]);
    stats.additions += counts.additions;
    stats.deletions += counts.deletions;
    stats.files += 1;
  }
  return stats;
}

std::string diff_worktree_text(const std::string& worktree, const std::string& base_branch) {
  // "--" keeps a file name that looks like an option from being read as one.
  static constexpr std::string_view kUntrackedScript =
      "git ls-files --others --exclude-standard -z -- \"$@\" | while IFS= read -r -d '' f; do "
      "echo \"--- new file: $f ---\"; git diff --no-index -- /dev/null \"$f\" 2>/dev/null || true; "
      "done";
  const std::optional<std::string> fork = fork_point(worktree, base_branch);
  // The setup's own files, as pathspecs that leave them out; "." keeps the rest in.
  std::vector<std::string> pathspecs{"."};
  for (const auto& path : setup_files_left_out(worktree, fork)) {
    // The literal magic keeps wildcard characters in a setup file's name from being read as a
    // pattern.
    pathspecs.push_back(":(exclude,literal)" + path);
  }
  // With no fork point, the diff is taken against the base branch itself.
  std::vector<std::string> changes_args = diff_against(fork.value_or(base_branch), {});
  changes_args.insert(changes_args.end(), pathspecs.begin(), pathspecs.end());
  std::vector<std::string> untracked_args{"-c", std::string(kUntrackedScript), "bash"};
  untracked_args.insert(untracked_args.end(), pathspecs.begin(), pathspecs.end());
  // The three runs happen one after another, in this order. A section whose run fails or prints
  // only white space is dropped, and the rest are joined with a blank line.
  const std::pair<std::string, Result<std::string>> sections[] = {
      {"── git status ──\n", run_git(worktree, {"status", "--short", "--branch"})},
      {"── changes vs " + base_branch + " (includes uncommitted) ──\n",
       run_git(worktree, changes_args)},
      {"── untracked files ──\n", run_shell_output("bash", untracked_args, worktree)},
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
      // An empty range gives a review with no entries rather than an empty entry.
      if (trim(*output).empty()) return review;
      const PatchLineCounts counts = count_patch_lines(*output);
      // The whole range becomes a single entry named by its range text, with the full patch and
      // counts taken from it.
      DiffFileEntry entry{range_text(request), "modified", counts.additions, counts.deletions,
                          std::move(output).value()};
      review.files.push_back(std::move(entry));
      return review;
    }
    case DiffSource::kNonGitFolder: {
      const std::string changes = collect_non_git_changes(opening->project, request.since_ms);
      DiffReviewData review;
      if (changes.empty()) return review;
      // A single entry holding the list of changed files plus the note. There are no line counts,
      // so both are 0.
      review.files.push_back(
          {"changed files", "modified", 0, 0, changes + std::string(kAppliedInProjectNote)});
      review.status_summary = "Files modified since this task started (non-Git project)";
      return review;
    }
  }
  // Reached only if source holds a value outside the enum.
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
      // Plain --numstat, not -z, so the output is parsed line by line.
      return aggregate_numstat_output(*output);
    }
    case DiffSource::kNonGitFolder: {
      DiffStats stats;
      const std::string changes = collect_non_git_changes(opening->project, request.since_ms);
      // Only files are counted, never lines, and the list is capped at 200 by head.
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
      // A git failure passes through as the error.
      return committed_range_diff(opening->project, request, false);
    case DiffSource::kNonGitFolder: {
      const std::string changes = collect_non_git_changes(opening->project, request.since_ms);
      // No changed files gives an empty text, with no heading and no note.
      if (changes.empty()) return std::string();
      return "── files modified since this task started ──\n" + changes +
             std::string(kAppliedInProjectNote);
    }
  }
  return std::string();
}

}  // namespace zarn

/*
 * Runs git for the diff listings and parses its -z output. run_git_raw and fork_point start the
 * git processes. parse_numstat_z and parse_name_status_z walk NUL-terminated fields through
 * read_nul_field, and list_untracked_files joins a run to split_nul_fields. Both parsers drop the
 * whole output at the first record out of shape, rather than returning the records read so far.
 */
#include "git/diff_listing.h"

#include <charconv>

#include "git/commits.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace {

// git's "-" for a binary file gives an empty count; anything else must be a decimal number.
bool parse_numstat_count(std::string_view text, std::optional<uint32_t>& count) {
  // "-" leaves `count` as it was (a nullopt in NumstatRecord) and still succeeds.
  if (text == "-") return true;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars rejects "1x" by stopping early, and rejects "4294967296" as out of range, so both
  // give false.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
  count = value;
  return true;
}

// Renames and copies carry two paths; their status letter is R or C.
size_t path_count_of_status(std::string_view status) {
  // "R087" or "C100" gives 2 paths; "M", "D" or an empty status gives 1.
  return !status.empty() && (status.front() == 'R' || status.front() == 'C') ? 2 : 1;
}

}  // namespace

std::optional<std::string> run_git_raw(const std::string& working_directory,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& env,
                                       const std::optional<std::string>& input) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = args;
  spec.cwd = working_directory;
  spec.env = env;
  spec.stdin_data = input;
  auto output = run_process(spec);
  // A git that could not start and a git that exited non-zero look the same. Standard error is
  // dropped.
  if (!output || !output->succeeded()) return std::nullopt;
  return std::move(output->standard_output);
}

std::optional<std::string> fork_point(const std::string& worktree, const std::string& base_branch) {
  ProcessSpec spec;
  spec.program = "git";
  // --end-of-options makes git read a base such as "--output=x" as a revision, never as an option.
  spec.args = {"merge-base", "--end-of-options", base_branch, "HEAD"};
  spec.cwd = worktree;
  auto output = run_process(spec);
  // git could not be started at all.
  if (!output) return std::nullopt;
  const std::string_view merge_base = trim(output->standard_output);
  if (output->succeeded() && !merge_base.empty()) return std::string(merge_base);
  // git answers 1 when both commits exist but share no history; anything else means a revision
  // that names no commit.
  if (output->exit_code != 1) return std::nullopt;
  auto base_tip = commit_of(worktree, base_branch);
  if (!base_tip) return std::nullopt;
  return std::move(*base_tip);
}

std::optional<std::vector<NumstatRecord>> parse_numstat_z(std::string_view output) {
  std::vector<NumstatRecord> records;
  size_t position = 0;
  while (position < output.size()) {
    std::string head;
    if (!read_nul_field(output, position, head)) return std::nullopt;
    // Only the first two tabs split the counts from the path, so a path may itself contain tabs.
    const size_t first_tab = head.find('\t');
    const size_t second_tab =
        first_tab == std::string::npos ? std::string::npos : head.find('\t', first_tab + 1);
    // Fewer than two tabs, as in "1\ta.txt", is not a numstat record.
    if (second_tab == std::string::npos) return std::nullopt;
    NumstatRecord record;
    if (!parse_numstat_count(std::string_view(head).substr(0, first_tab), record.additions) ||
        !parse_numstat_count(
            std::string_view(head).substr(first_tab + 1, second_tab - first_tab - 1),
            record.deletions)) {
      return std::nullopt;
    }
    // A plain record ends with its path; a rename's path is empty and its source and destination
    // follow as fields of their own.
    std::string path = head.substr(second_tab + 1);
    if (!path.empty()) {
      record.paths.push_back(std::move(path));
    } else {
      for (int i = 0; i < 2; ++i) {
        if (!read_nul_field(output, position, record.paths.emplace_back())) return std::nullopt;
      }
    }
    for (const auto& each : record.paths) {
      // An empty path after a rename header is refused too.
      if (each.empty()) return std::nullopt;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<std::vector<NameStatusRecord>> parse_name_status_z(std::string_view output) {
  std::vector<NameStatusRecord> records;
  size_t position = 0;
  while (position < output.size()) {
    NameStatusRecord record;
    // An empty status (output starting with NUL) is refused, not read as "modified".
    if (!read_nul_field(output, position, record.status) || record.status.empty()) {
      return std::nullopt;
    }
    for (size_t i = 0; i < path_count_of_status(record.status); ++i) {
      // A missing destination, as in "R100\0old\0", ends the parse with nothing.
      if (!read_nul_field(output, position, record.paths.emplace_back()) ||
          record.paths.back().empty()) {
        return std::nullopt;
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool read_nul_field(std::string_view text, size_t& position, std::string& field) {
  const size_t end = text.find('\0', position);
  if (end == std::string_view::npos) return false;
  // The field may hold any byte but NUL, including tabs and line feeds. Text after the last NUL is
  // never returned.
  field.assign(text.substr(position, end - position));
  position = end + 1;
  return true;
}

std::vector<std::string> split_nul_fields(std::string_view output) {
  std::vector<std::string> fields;
  size_t position = 0;
  std::string field;
  while (read_nul_field(output, position, field)) {
    // Empty fields are skipped, so "a\0\0b\0" gives a and b.
    if (!field.empty()) fields.push_back(field);
  }
  return fields;
}

std::vector<std::string> list_untracked_files(const std::string& worktree) {
  auto output = run_git_raw(worktree, {"ls-files", "--others", "--exclude-standard", "-z"});
  // If git fails, the result is an empty list, the same as when there are no untracked files.
  return output ? split_nul_fields(*output) : std::vector<std::string>();
}

}  // namespace zarn

// Which files a card changed, as git lists them with NUL-separated names, and the commit they are
// compared with.
//
// A card's work is compared with its fork point: the commit where the worktree's HEAD left the
// base branch (`git merge-base`). Comparing with the base branch's tip instead would show every
// commit that landed on the base after the card started as a change of the card's, reversed.
//
// Listings are read with -z, so names arrive as raw bytes exactly as on disk: no C-style quoting
// of non-ASCII bytes, quotes, tabs or line feeds, and a name may hold any byte but NUL. Parsers
// give nothing for output that does not have the expected shape rather than a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

// Standard output of a git run in `working_directory` that exited 0, as raw bytes; nothing
// otherwise. `env` is added to this process's environment, `input` is fed to standard input.
std::optional<std::string> run_git_raw(
    const std::string& working_directory, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env = {},
    const std::optional<std::string>& input = {});

// The commit the worktree's work is compared with: the merge base of `base_branch` and HEAD, or
// the base branch's own commit when the two histories share none. Nothing when `base_branch`
// names no commit. `base_branch` is taken as a revision only, never as an option.
std::optional<std::string> fork_point(const std::string& worktree, const std::string& base_branch);

// One record of `git diff --numstat -z`. Counts are nothing where git prints "-" (binary files);
// paths are the file's own, or source then destination for a rename or copy.
struct NumstatRecord {
  std::optional<uint32_t> additions;
  std::optional<uint32_t> deletions;
  std::vector<std::string> paths;
};

std::optional<std::vector<NumstatRecord>> parse_numstat_z(std::string_view output);

// One record of `git diff --name-status -z`: git's status field ("M", "A", "D", "R087", ...) and
// the paths as above.
struct NameStatusRecord {
  std::string status;
  std::vector<std::string> paths;
};

std::optional<std::vector<NameStatusRecord>> parse_name_status_z(std::string_view output);

// Reads the field that starts at `position` and ends at the next NUL into `field`, and moves
// `position` past that NUL; false (nothing read) when no NUL follows.
bool read_nul_field(std::string_view text, size_t& position, std::string& field);

// The non-empty NUL-terminated fields of the text, e.g. `git ls-files -z` output.
std::vector<std::string> split_nul_fields(std::string_view output);

// The untracked, not ignored files of the worktree (`git ls-files --others --exclude-standard
// -z`), as raw names relative to its top; empty when git fails.
std::vector<std::string> list_untracked_files(const std::string& worktree);

}  // namespace zarn

// Per-file patches for the review screen without one git process per file.
//
// The review lists every changed file with the patch that `git diff <fork> -- <path>` would print
// for it, and every untracked file with the patch of `git diff --no-index /dev/null <path>`. One
// process per file is what makes a review of a few hundred files slow (each process refreshes the
// index), so these functions run git once for all files and cut its output apart in-process.
// Whenever the batched output cannot be mapped onto a file with certainty (an unusual layout, a
// file that became a folder, a content filter), that one file is asked of git on its own, so the
// answer is always the one git gives per file. A rename is one file with both its paths.
//
// Paths are taken literally: a file named "*.txt" gets its own patch, never other files' changes.
// All runs happen in `worktree` (the top of a working tree); `fork` is the commit compared with
// (fork_point in git/diff_listing.h), a revision only, never an option or a path. Names are raw
// bytes as on disk; patches are decoded as UTF-8 with invalid bytes replaced. Every run is
// best-effort: a failure gives an empty patch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// One file pair of a `git diff --raw -z -p` run: git's status letter ("M", "A", "D", "R", "C",
// "T", ...), its path (source then destination for renames and copies) and its part of the patch
// text, as raw bytes (a type change owns two parts: the old file's removal and the new one's
// addition).
struct RawFilePatch {
  char status = 0;
  std::vector<std::string> paths;
  std::string patch;
};

// Cuts the output of `git diff --raw -z -p` into file pairs. Nothing when the output does not have
// the expected shape (colour codes, an external diff tool, unmerged entries, a patch count that
// does not match the record count); callers then ask git per file.
std::optional<std::vector<RawFilePatch>> split_raw_patch_output(std::string_view output);

// The output of `git diff --raw -z -p <fork>` in the worktree, as raw bytes: every file pair
// with its real paths, then the whole patch. Nothing when the run fails.
std::optional<std::string> read_whole_patch(const std::string& worktree, const std::string& fork);

// For each file, given by its paths as `git diff --numstat -z <fork>` lists them (one path, or
// source and destination of a rename), the patch of `git diff <fork> -- <paths>` with the paths
// taken literally, cut from `whole_patch` (read_whole_patch of the same worktree and fork). Same
// order and size as `files`.
std::vector<std::string> tracked_file_patches(const std::string& worktree, const std::string& fork,
                                              const std::optional<std::string>& whole_patch,
                                              const std::vector<std::vector<std::string>>& files);

// For each path (a raw name from `git ls-files --others -z`), the standard output of
// `git diff --no-index /dev/null <path>`. Same order and size as `paths`.
std::vector<std::string> untracked_file_patches(const std::string& worktree,
                                                const std::vector<std::string>& paths);

}  // namespace zarn

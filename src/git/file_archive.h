// The files a recovery copy keeps as a tar archive: the ignored files of a worktree (".env",
// notes) or every file of a folder that is no worktree. The only folders left out are the ones
// that can be made again: a dependency or build output folder (node_modules, build, ... : the
// ones the file explorer skips) that the project's own .gitignore names. The plan names each, so
// the copy's README can say what is missing. Nothing else is ever left out: past the usual size of
// such files the archive is still written (uncompressed, sparse files kept sparse) when the disk
// has room for it, and otherwise the copy fails, so the work stays where it is.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/result.h"

namespace zarn {

// Ignored files are notes and secrets, not build output: up to 200 MiB go in without a question.
inline constexpr uint64_t kArchiveSizeCap = 200ull * 1024 * 1024;
// Free space an archive past the cap must leave on the disk it is written to.
inline constexpr uint64_t kArchiveDiskReserve = 256ull * 1024 * 1024;

struct ArchivePlan {
  std::vector<std::string> files;  // relative to the root, in the order given
  uint64_t bytes = 0;              // their sizes together
  uint64_t stored_bytes = 0;       // the blocks they take (a sparse file's holes take none)
  std::string largest;             // the largest file, for a refusal to name
  uint64_t largest_bytes = 0;
  // Each left-out folder (relative path, "/" at the end) and how many files it held.
  std::map<std::string, uint32_t> skipped_folders;
};

// The folders among those `relative_paths` run through (relative, "/" at the end) that can be
// made again: named like a dependency or build output folder and ignored by a .gitignore of the
// project (not the user's own excludes). `git_location` is what git needs before its command to
// find the repository from `root` ({} in a worktree; {"--git-dir=...", "--work-tree=..."} for a
// folder that is none).
Result<std::set<std::string>> rebuildable_folders(const std::string& root,
                                                  const std::vector<std::string>& relative_paths,
                                                  const std::vector<std::string>& git_location);

// Chooses from `relative_paths` (files and links below `root`) what goes into the archive: every
// path except those below one of `skipped` (as rebuildable_folders gives them). Paths that
// vanished meanwhile are dropped silently.
ArchivePlan plan_archive(const std::string& root, const std::vector<std::string>& relative_paths,
                         const std::set<std::string>& skipped = {});

// Whether the planned archive may be written where `free_bytes` are free: always up to `cap`,
// past it only leaving kArchiveDiskReserve free. Otherwise "<largest file> is larger than ...".
Status check_archive_room(const ArchivePlan& plan, uint64_t free_bytes,
                          uint64_t cap = kArchiveSizeCap);

// The bytes free to this user on the file system holding `folder`.
Result<uint64_t> free_bytes_at(const std::string& folder);

// Every file and symbolic link below `folder`, relative to it, links not followed; a ".git" entry
// directly in the folder is left out. Fails with the system's message when a folder below cannot
// be read: a copy that silently missed files would be worse than none.
Result<std::vector<std::string>> files_below(const std::string& folder);

// Writes the planned files (links as links, sparse files sparse) into a new tar archive.
Status create_tar(const std::string& root, const std::vector<std::string>& files,
                  const std::string& archive);

// Unpacks the archive into `folder`, which must exist, with the user's umask and as the user.
Status extract_tar(const std::string& archive, const std::string& folder);

}  // namespace zarn

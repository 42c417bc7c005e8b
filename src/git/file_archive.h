// The files a recovery copy keeps as a tar archive: the ignored files of a worktree (".env",
// notes) or every file of a folder that is no worktree. Folders that hold only generated files
// (node_modules, build, ... : the ones the file explorer skips) are left out, and so is whatever
// would take the archive past its size cap; the plan names both, so the copy's README can say
// what is missing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/result.h"

namespace zarn {

// Ignored files are notes and secrets, not build output: 200 MiB is far more than they need.
inline constexpr uint64_t kArchiveSizeCap = 200ull * 1024 * 1024;

struct ArchivePlan {
  std::vector<std::string> files;  // relative to the root, in the order given
  uint64_t bytes = 0;              // their sizes together
  // Each left-out generated folder (relative path, "/" at the end) and how many files it held.
  std::map<std::string, uint32_t> skipped_folders;
  std::vector<std::string> over_cap;  // files that did not fit under the cap
};

// Chooses from `relative_paths` (files and links below `root`) what goes into the archive: a path
// with a folder component that is_skipped_directory names is left out, and so is a file whose
// size would carry the total past `cap`. Paths that vanished meanwhile are dropped silently.
ArchivePlan plan_archive(const std::string& root, const std::vector<std::string>& relative_paths,
                         uint64_t cap = kArchiveSizeCap);

// Every file and symbolic link below `folder`, relative to it, links not followed; a ".git" entry
// directly in the folder is left out. Fails with the system's message when a folder below cannot
// be read: a copy that silently missed files would be worse than none.
Result<std::vector<std::string>> files_below(const std::string& folder);

// Writes the planned files (links as links) into a new tar archive at `archive`.
Status create_tar(const std::string& root, const std::vector<std::string>& files,
                  const std::string& archive);

// Unpacks the archive into `folder`, which must exist.
Status extract_tar(const std::string& archive, const std::string& folder);

}  // namespace zarn

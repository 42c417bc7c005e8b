// One level of a folder for the file explorer beside the board. Hidden entries and the folders
// that only hold generated files or card worktrees are left out, so the explorer shows what a
// person edits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

// The entries of the folder at `path` (surrounding white space removed first):
//  - names beginning with "." are skipped, files and folders alike;
//  - folders named dist, build, target, __pycache__, node_modules, zarn-worktrees or
//    oskel-worktrees (exact case) are skipped; files of those names are kept;
//  - `is_dir` describes the entry itself: a symbolic link to a folder is not a folder;
//  - folders first, then files, each group by lower-cased name, equal names keeping the order
//    the system gave.
// `path` of each entry is the trimmed folder joined with the name. Names that are not UTF-8 are
// decoded with replacement characters. Fails with "Path is not a directory" when the trimmed
// path does not name a folder (links followed), and with the system's description when the
// folder or any one entry cannot be read: never a partial list.
Result<std::vector<DirEntry>> list_directory(const std::string& path);

// Whether a folder of this name holds only generated files or card worktrees (the list above).
// Recovery copies leave such folders out too.
bool is_skipped_directory(std::string_view name);

}  // namespace zarn

// Files that are replaced whole and never seen half-written: the page's store files and the
// records of agent runs, both in the data directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace zarn {

// A plain file name ending in ".json": letters, digits, "-", "_" and "." only, no leading dot,
// 6 to 128 characters. Names from outside are checked with it before any path is formed.
bool is_plain_json_file_name(std::string_view name);

// Whether a replaced file must reach the disk before the write returns. Unsynced suits files
// whose loss in a crash is redone anyway (git's own bookkeeping, which git writes unsynced too):
// each fsync costs about 10 ms on an ordinary disk.
enum class Durability { kSynced, kUnsynced };

// Writes `contents` to `path` so that readers see the old contents or the new, never a mix: a
// temporary file in the same folder, fsync, rename over the old file, fsync of the folder (both
// fsyncs left out when unsynced). The
// file is created with mode 0600. The temporary file, ".<file name>.XXXXXX" beside `path`, stays
// locked (flock) from its creation until it has been renamed, which tells a leftover of an
// interrupted write from a write in progress.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             Durability durability = Durability::kSynced);

// Deletes the temporary files of plain JSON files (see above) in `directory` that no write holds
// any more: what a crash or a kill in the middle of write_file_atomically left behind. Best
// effort; returns how many were removed.
int remove_interrupted_writes(const std::filesystem::path& directory);

}  // namespace zarn

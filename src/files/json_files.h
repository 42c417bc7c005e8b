// Reading and writing the JSON files a person picks for board export and import. Only paths
// ending in ".json" (any letter case) are accepted, so the page cannot be talked into reading or
// overwriting arbitrary files through these commands.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

// True when the path, lower-cased, ends with ".json" (".json" alone included).
bool is_json_path(const std::string& path);

// The whole file, unchanged. Fails with "Imports must be .json files." for another path, and with
// "Failed to read <path>: <reason>" when the file cannot be read, is not valid UTF-8 or nests
// deeper than the doors' limit (core/json_nesting.h). Anything
// but a regular file (a FIFO, a device, a folder) is refused with "Not a regular file: <path>"
// without waiting for it.
Result<std::string> read_text_file(const std::string& path);

// Replaces the file's contents with `contents`, creating the file when it is missing (its parent
// folder must exist; none is created). The write goes to a temporary file in the same folder,
// flushed to disk and then renamed over the target, so a crash leaves either the old file or the
// new one, never half of either. A replaced file keeps its permission bits; a symbolic link is
// written through to its target. Fails with "Exports must use a .json path." for another path,
// with "Not a regular file: <path>" when something else than a regular file is in its place, and
// with "Failed to write <path>: <reason>".
Status write_text_file(const std::string& path, const std::string& contents);

}  // namespace zarn

// Reading a file Zarn keeps in a folder of its own (the data folder, the private folder), where
// anything may stand in the file's place: left by a crash, by a mistake, by another program.
//
// The file is opened non-blocking, without following a symbolic link in its own name, and read
// only when what was opened is a regular file, checked on the open descriptor so the path cannot
// change in between. A FIFO in its place therefore never makes the reader wait for a writer, a
// device is never read, and a link never leads the reader to a file elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zarn {

// The file's whole contents, or nothing when there is no file of that name. Anything else at the
// path is refused with "<what> <path> is a folder, not a file", "… is a symbolic link, not a
// file" or "… is not a regular file"; a failing open or read with "Failed to read <path>:
// <reason>".
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::string_view what = "The file");

}  // namespace zarn

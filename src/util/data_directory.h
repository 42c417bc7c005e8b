// Where Zarn keeps its own files: the board store, recovery copies of discarded work.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace zarn {

// $ZARN_DATA_DIR, else $XDG_DATA_HOME/zarn, else ~/.local/share/zarn. Relative values of the
// variables are ignored, as the XDG rules ask. Nothing is created.
Result<std::filesystem::path> data_directory();

}  // namespace zarn

// Git does not track folders, so a folder an agent created but left empty would vanish from a
// commit, a merge or a pull request. Giving each empty folder an empty ".gitkeep" makes it visible.
#pragma once

#include <string>

#include "util/result.h"

namespace zarn {

// Puts an empty ".gitkeep" into every empty folder below `directory` (outside .git), innermost
// first. A directory that does not exist is left alone and counts as success.
Status materialize_empty_directories(const std::string& directory);

}  // namespace zarn

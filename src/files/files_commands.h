// The file explorer, board export/import and secret commands. All run synchronously inside the
// dispatch call: each is one bounded piece of file-system or Secret Service work.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> files_commands();

}  // namespace zarn

// The commands of headless agent runs: starting one and cancelling it.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> agent_commands();

}  // namespace zarn

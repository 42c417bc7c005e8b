// The commands that tell the page which agent tools are installed and which models OpenCode
// offers.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> agent_tool_commands();

}  // namespace zarn

// The commands of confinement: sandbox_status answers {"available": bool, "reason": string},
// whether a confined start can be had on this machine and, when not, why (sandbox_status.h).
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> sandbox_commands();

}  // namespace zarn

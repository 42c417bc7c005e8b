// The sandbox's command: "sandbox_status" answers {"available": bool, "reason": string | null},
// whether a confined start can be had here and, when not, why (what a confined start would fail
// with after "Sandbox unavailable: ").
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> sandbox_commands();

}  // namespace zarn

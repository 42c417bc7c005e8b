// The commands of the "Recovered work" view: list_recoveries (every copy, newest first; pruning
// runs first), restore_recovery (`recoveryId`, `targetFolder`: empty for a new branch and
// worktree of the copy's project, else a folder to restore into) and delete_recovery
// (`recoveryId`).
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> recovery_commands();

}  // namespace zarn

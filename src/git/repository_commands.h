// The commands of repository and project validation: validate_project_path,
// check_project_uses_git, validate_git_repository, init_git_repository, get_default_branch,
// check_base_branch and get_demo_calculator_path.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> repository_commands();

}  // namespace zarn

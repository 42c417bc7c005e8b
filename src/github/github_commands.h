// The GitHub commands: listing issues, opening a pull request for a card and reading a pull
// request's status. All run on the worker pool; each waits on `gh` or `git`.
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> github_commands();

}  // namespace zarn

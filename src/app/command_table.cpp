/*
 * Builds the whole command table once, by appending each subsystem's commands in a fixed group
 * order to a function-local static vector, and hands out a span over that vector.
 */
#include "app/command_table.h"

#include <vector>

#include "agent/agent_commands.h"
#include "env/agent_tool_commands.h"
#include "files/files_commands.h"
#include "git/diff_commands.h"
#include "git/repository_commands.h"
#include "git/workspace_commands.h"
#include "github/github_commands.h"
#include "pty/pty_commands.h"
#include "recovery/recovery_commands.h"
#include "sandbox/sandbox_commands.h"

namespace zarn {

std::span<const CommandSpec> command_table() {
  // The static is initialized once, on the first call. Every later call returns a span over the
  // same storage, which lives until the program ends. Duplicate names are not checked here.
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all;
    for (auto group : {repository_commands, workspace_commands, github_commands, files_commands,
                       agent_tool_commands, agent_commands, pty_commands, diff_commands,
                       recovery_commands, sandbox_commands}) {
      for (auto& command : group()) all.push_back(std::move(command));
    }
    return all;
  }();
  return table;
}

}  // namespace zarn

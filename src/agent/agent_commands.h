// The commands of agents: opening one interactively in the card's terminal (or an external
// terminal window, open_agent_in_terminal), and of headless agent runs: starting one
// (execute_agent_task; the optional `startedAt` names the run in the run records, now when left
// out), cancelling it, and the run records (list_agent_runs; acknowledge_agent_run answers true to
// the one caller that takes a finished run, see agent/run_records.h).
#pragma once

#include <vector>

#include "core/command.h"

namespace zarn {

std::vector<CommandSpec> agent_commands();

}  // namespace zarn

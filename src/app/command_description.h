// The core's command table and event names as data for the page, which keeps a copy of them
// (ui/src/bridge/coreTable.ts, written by scripts/describe-core from `zarn call --describe`) and
// checks its own typed table against that copy when it compiles. A test checks the copy against
// this description, so a command or argument renamed on either side fails the build or the tests.
//
// The description is one JSON object: {"commands": {NAME: {KEY: TYPE, …}, …}, "doors": {NAME:
// DOORS, …}, "events": [NAME, …]} with the commands by name and their arguments in decoding order.
// "doors" names which doors provide each of the doors' own commands ("both", or "window" for the
// window's controls and dialogs); the core's commands run in every door and are not listed there.
// An optional argument's key ends in "?", and TYPE is the TypeScript type of the value the core
// takes ("string", "number | null", "string[]", "unknown"…).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace zarn {

// Commands a door adds to the core's table, and which doors provide them. Only the names and the
// arguments are read.
struct DoorCommands {
  std::string_view doors;
  std::vector<CommandSpec> commands;
};

Json describe_commands(std::span<const CommandSpec> table, std::span<const DoorCommands> doors,
                       std::span<const std::string_view> events);

}  // namespace zarn

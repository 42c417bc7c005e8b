// The core's command table and event names as data for the page, which keeps a copy of them
// (ui/src/bridge/coreTable.ts, written by scripts/describe-core from `zarn call --describe`) and
// checks its own typed table against that copy when it compiles. A test checks the copy against
// this description, so a command or argument renamed on either side fails the build or the tests.
//
// The description is one JSON object: {"commands": {NAME: {KEY: TYPE, …}, …}, "events": [NAME, …]}
// with the commands by name and their arguments in decoding order. An optional argument's key
// ends in "?", and TYPE is the TypeScript type of the value the core takes ("string", "number |
// null", "string[]", "unknown"…).
#pragma once

#include <span>
#include <string_view>

#include "core/command.h"

namespace zarn {

Json describe_commands(std::span<const CommandSpec> table,
                       std::span<const std::string_view> events);

}  // namespace zarn

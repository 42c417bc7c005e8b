// The description of every command the page can call (app/command_description.h): the core's
// table, the commands both doors add, and those only the window adds. `zarn call --describe`
// prints it; scripts/describe-core copies it into the page (ui/src/bridge/coreTable.ts).
#pragma once

#include "core/json.h"

namespace zarn {

Json describe_every_command();

}  // namespace zarn

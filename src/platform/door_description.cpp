/*
 * Builds the full command description by passing the core's command table, the door signatures
 * tagged "both" and "window", and kCoreEvents to describe_commands.
 */
#include "platform/door_description.h"

#include "app/command_description.h"
#include "app/command_table.h"
#include "core/events.h"
#include "platform/platform_commands.h"
#include "platform/window_mode.h"

namespace zarn {

Json describe_every_command() {
  const DoorCommands doors[] = {
      {"both", platform_command_signatures()},
      {"window", window_command_signatures()},
  };
  return describe_commands(command_table(), doors, kCoreEvents);
}

}  // namespace zarn

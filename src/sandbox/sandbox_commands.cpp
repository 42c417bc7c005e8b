#include "sandbox/sandbox_commands.h"

#include "sandbox/sandbox_status.h"

namespace zarn {

namespace {

Result<Json> sandbox_status_command(CommandContext&, const CommandArgs&) {
  const SandboxAvailability found = sandbox_availability();
  return Json{{"available", found.available}, {"reason", found.reason}};
}

}  // namespace

std::vector<CommandSpec> sandbox_commands() {
  return {{"sandbox_status", {}, RunMode::kAsync, false, sandbox_status_command}};
}

}  // namespace zarn

#include "sandbox/sandbox_commands.h"

#include "sandbox/confinement.h"

namespace zarn {
namespace {

// available is true exactly when sandbox_unavailable_reason() gives no reason, and reason is then
// null.
Result<Json> sandbox_status_command(CommandContext&, const CommandArgs&) {
  const std::optional<std::string> reason = sandbox_unavailable_reason();
  return Json{{"available", !reason.has_value()}, {"reason", reason}};
}

}  // namespace

std::vector<CommandSpec> sandbox_commands() {
  return {
      {"sandbox_status", {}, RunMode::kAsync, false, sandbox_status_command},
  };
}

}  // namespace zarn

/*
 * Registers the three recovery commands, each run asynchronously. Each one is a thin wrapper that
 * passes its string arguments to the recovery functions and turns the result into an answer.
 */
#include "recovery/recovery_commands.h"

#include "git/recovery_store.h"
#include "recovery/recovery_restore.h"

namespace zarn {
namespace {

const ArgSpec kRecoveryId{"recoveryId", ArgType::kString};
const ArgSpec kTargetFolder{"targetFolder", ArgType::kString};

Result<Json> list_recoveries_command(CommandContext&, const CommandArgs&) {
  // Pruning before listing keeps copies that are pruned out of the answer.
  prune_recoveries_now();
  return to_answer(list_recoveries());
}

Result<Json> restore_recovery_command(CommandContext&, const CommandArgs& args) {
  // args.string reads the keys declared in kRecoveryId and kTargetFolder, so the names must match.
  return to_answer(restore_recovery(args.string("recoveryId"), args.string("targetFolder")));
}

Result<Json> delete_recovery_command(CommandContext&, const CommandArgs& args) {
  return to_answer(delete_recovery(args.string("recoveryId")));
}

}  // namespace

std::vector<CommandSpec> recovery_commands() {
  return {
      {"list_recoveries", {}, RunMode::kAsync, false, list_recoveries_command},
      {"restore_recovery",
       {kRecoveryId, kTargetFolder},
       RunMode::kAsync,
       false,
       restore_recovery_command},
      {"delete_recovery", {kRecoveryId}, RunMode::kAsync, false, delete_recovery_command},
  };
}

}  // namespace zarn

#include "agent/agent_commands.h"

#include "agent/headless_run.h"
#include "pty/registry.h"

namespace zarn {
namespace {

Result<Json> execute_agent_task_command(CommandContext& context, const CommandArgs& args) {
  AgentRunRequest request{
      .card_id = args.string("cardId"),
      .project_path = args.string("projectPath"),
      .branch_name = args.string("branchName"),
      .base_branch = args.string("baseBranch"),
      .agent_command = args.string("agentCommand"),
      .agent_prompt = args.string("agentPrompt"),
      .agent_binary = args.string("agentBinary"),
  };
  return to_answer(execute_agent_task(*context.registry, context.events, std::move(request)));
}

Result<Json> cancel_agent_task_command(CommandContext& context, const CommandArgs& args) {
  context.registry->close(args.string("cardId"));
  return Json(nullptr);
}

}  // namespace

std::vector<CommandSpec> agent_commands() {
  return {
      {"execute_agent_task",
       {{"cardId", ArgType::kString},
        {"projectPath", ArgType::kString},
        {"branchName", ArgType::kString},
        {"baseBranch", ArgType::kString},
        {"agentCommand", ArgType::kString},
        {"agentPrompt", ArgType::kString},
        {"agentBinary", ArgType::kString}},
       RunMode::kAsync,
       true,
       execute_agent_task_command},
      {"cancel_agent_task",
       {{"cardId", ArgType::kString}},
       RunMode::kSync,
       true,
       cancel_agent_task_command},
  };
}

}  // namespace zarn

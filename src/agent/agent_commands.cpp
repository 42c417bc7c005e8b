/*
 * Registers the agent commands by name with their argument types and handlers, and turns checked
 * arguments into requests for the headless and interactive starters. Each handler reads its
 * arguments by the names listed in agent_commands, and an unusable sandbox policy becomes the
 * command's error before anything starts. After either kind of start, the ready pool, when
 * present, is asked to refill worktrees for the same project, base branch, setup and sandbox.
 * Cancelling marks the run as stopping in the records before closing the card's terminal session.
 * Without run records, listing answers an empty array and acknowledging answers false.
 */
#include "agent/agent_commands.h"

#include <chrono>

#include "agent/agent_terminal.h"
#include "agent/headless_run.h"
#include "agent/ready_pool.h"
#include "agent/run_records.h"
#include "git/repository_lock.h"
#include "pty/registry.h"
#include "sandbox/sandbox_policy.h"

namespace zarn {
namespace {

// Wall-clock milliseconds since the epoch, used as the run's startedAt when the caller gives none.
int64_t milliseconds_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<Json> execute_agent_task_command(CommandContext& context, const CommandArgs& args) {
  auto sandbox = sandbox_policy_from("execute_agent_task", args);
  if (!sandbox) return std::move(sandbox).take_error();
  AgentRunRequest request{
      .card_id = args.string("cardId"),
      .project_path = args.string("projectPath"),
      .branch_name = args.string("branchName"),
      .base_branch = args.string("baseBranch"),
      .agent_command = args.string("agentCommand"),
      .agent_prompt = args.string("agentPrompt"),
      .agent_binary = args.string("agentBinary"),
      .started_at = args.optional_int64("startedAt").value_or(milliseconds_now()),
      .idle_timeout_seconds = args.optional_uint32("idleTimeoutSeconds").value_or(0),
      .setup = worktree_setup_from(args),
      .sandbox = std::move(*sandbox),
  };
  // These copies are taken because `request` is moved into execute_agent_task below; the refill
  // after the start must not read a moved-from request.
  const std::string project = request.project_path;
  const std::string base_branch = request.base_branch;
  const WorktreeSetup setup = request.setup;
  const std::optional<SandboxPolicy> policy = request.sandbox;
  // The lambda limits the notice object to the start call alone, so it is destroyed before the
  // ready pool is asked to refill.
  auto started = [&] {
    const auto notice = card_log_notice(context.events, request.card_id);
    return execute_agent_task(*context.registry, context.events, context.runs, std::move(request));
  }();
  // After the start took its worktree, so the refill never competes with it for one.
  if (context.ready_pool) context.ready_pool->keep_ready(project, base_branch, setup, policy);
  return to_answer(std::move(started));
}

Result<Json> keep_worktrees_ready_command(CommandContext& context, const CommandArgs& args) {
  auto sandbox = sandbox_policy_from("keep_worktrees_ready", args);
  if (!sandbox) return std::move(sandbox).take_error();
  // Without a ready pool the request is dropped, and the answer is null either way.
  if (context.ready_pool) {
    context.ready_pool->keep_ready(args.string("projectPath"), args.string("baseBranch"),
                                   worktree_setup_from(args), *sandbox);
  }
  return Json(nullptr);
}

Result<Json> ready_worktrees_disk_usage_command(CommandContext&, const CommandArgs& args) {
  return Json(ready_worktrees_disk_usage(args.string("projectPath")));
}

Result<Json> list_agent_runs_command(CommandContext& context, const CommandArgs&) {
  if (!context.runs) return Json::array();
  return Json(context.runs->list());
}

Result<Json> acknowledge_agent_run_command(CommandContext& context, const CommandArgs& args) {
  if (!context.runs) return Json(false);
  return Json(context.runs->acknowledge(args.string("cardId"), args.int64("startedAt")));
}

Result<Json> cancel_agent_task_command(CommandContext& context, const CommandArgs& args) {
  const std::string card_id = args.string("cardId");
  // The record is marked stopping before the session is closed, so when the close ends the run the
  // record already carries that mark. For a card with no session the answer is still null.
  if (context.runs) context.runs->stopping(card_id);
  context.registry->close(card_id);
  return Json(nullptr);
}

Result<Json> open_agent_in_terminal_command(CommandContext& context, const CommandArgs& args) {
  auto sandbox = sandbox_policy_from("open_agent_in_terminal", args);
  if (!sandbox) return std::move(sandbox).take_error();
  const InteractiveAgentRequest request{
      .project_path = args.string("projectPath"),
      .branch_name = args.string("branchName"),
      .card_id = args.string("cardId"),
      .base_branch = args.string("baseBranch"),
      .agent_command = args.string("agentCommand"),
      .agent_prompt = args.string("agentPrompt"),
      .agent_binary = args.string("agentBinary"),
      .prefer_external_terminal = args.optional_boolean("preferExternalTerminal").value_or(false),
      .setup = worktree_setup_from(args),
      .sandbox = std::move(*sandbox),
      .network_log =
          [&events = context.events, card_id = args.string("cardId")](const std::string& line) {
            // Captures `events` by reference, so the context's events object must outlive every
            // call of this logger; the card id is copied.
            events.emit_output(kAgentOutputEvent, card_id, line);
          },
  };
  auto opened = [&] {
    const auto notice = card_log_notice(context.events, request.card_id);
    return open_agent_in_terminal(*context.registry, request);
  }();
  // Unlike the headless start, `request` is passed by reference and not moved, so its fields can
  // still be read here.
  if (context.ready_pool) {
    context.ready_pool->keep_ready(request.project_path, request.base_branch, request.setup,
                                   request.sandbox);
  }
  return to_answer(std::move(opened));
}

}  // namespace

// Each entry gives the command name, its argument list, the run mode, a flag and the handler. The
// three commands that start or prepare worktrees get the worktree setup and sandbox arguments
// added by the wrappers. The handlers read arguments by these exact names, so a renamed key has to
// change in both places.
std::vector<CommandSpec> agent_commands() {
  return {
      {"open_agent_in_terminal",
       with_sandbox_arg(
           with_worktree_setup_args({{"projectPath", ArgType::kString},
                                     {"branchName", ArgType::kString},
                                     {"cardId", ArgType::kString},
                                     {"baseBranch", ArgType::kString},
                                     {"agentCommand", ArgType::kString},
                                     {"agentPrompt", ArgType::kString},
                                     {"agentBinary", ArgType::kString},
                                     {"preferExternalTerminal", ArgType::kOptionalBoolean}})),
       RunMode::kAsync, true, open_agent_in_terminal_command},
      {"execute_agent_task",
       with_sandbox_arg(
           with_worktree_setup_args({{"cardId", ArgType::kString},
                                     {"projectPath", ArgType::kString},
                                     {"branchName", ArgType::kString},
                                     {"baseBranch", ArgType::kString},
                                     {"agentCommand", ArgType::kString},
                                     {"agentPrompt", ArgType::kString},
                                     {"agentBinary", ArgType::kString},
                                     {"startedAt", ArgType::kOptionalInt64},
                                     {"idleTimeoutSeconds", ArgType::kOptionalUint32}})),
       RunMode::kAsync, true, execute_agent_task_command},
      {"keep_worktrees_ready",
       with_sandbox_arg(with_worktree_setup_args(
           {{"projectPath", ArgType::kString}, {"baseBranch", ArgType::kString}})),
       RunMode::kAsync, false, keep_worktrees_ready_command},
      {"ready_worktrees_disk_usage",
       {{"projectPath", ArgType::kString}},
       RunMode::kAsync,
       false,
       ready_worktrees_disk_usage_command},
      {"cancel_agent_task",
       {{"cardId", ArgType::kString}},
       RunMode::kSync,
       true,
       cancel_agent_task_command},
      {"list_agent_runs", {}, RunMode::kSync, false, list_agent_runs_command},
      {"acknowledge_agent_run",
       {{"cardId", ArgType::kString}, {"startedAt", ArgType::kInt64}},
       RunMode::kSync,
       false,
       acknowledge_agent_run_command},
  };
}

}  // namespace zarn

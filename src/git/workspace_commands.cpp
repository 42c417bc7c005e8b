/*
 * Registers the workspace commands. Each entry names a command, lists its arguments with their
 * types, and gives a run mode, a boolean and a handler. A handler reads its arguments by name from
 * CommandArgs, calls the git-level function and turns the Result into an answer with to_answer.
 * The names a handler reads must match the ArgSpecs registered for that command.
 */
#include "git/workspace_commands.h"

#include "git/merge.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/stale_worktrees.h"
#include "git/sync.h"
#include "git/worktree.h"

namespace zarn {
namespace {

// Each name here must equal the string a handler passes to args.string and the other readers.
const ArgSpec kProjectPath{"projectPath", ArgType::kString};
const ArgSpec kBranchName{"branchName", ArgType::kString};
const ArgSpec kCardId{"cardId", ArgType::kString};
const ArgSpec kBaseBranch{"baseBranch", ArgType::kString};
const ArgSpec kActiveCardIds{"activeCardIds", ArgType::kStringList};
const ArgSpec kWorktreePaths{"worktreePaths", ArgType::kStringList};
const ArgSpec kWorktreePath{"worktreePath", ArgType::kString};
const ArgSpec kCommitMessage{"commitMessage", ArgType::kString};
const ArgSpec kUsesGit{"usesGit", ArgType::kBoolean};
// The card's title names its recovery copy; older pages do not send it.
const ArgSpec kCardTitle{"cardTitle", ArgType::kOptionalString};

Result<Json> create_worktree(CommandContext&, const CommandArgs& args) {
  return to_answer(ensure_worktree(args.string("projectPath"), args.string("cardId"),
                                   args.string("branchName"), args.string("baseBranch")));
}

// Checks the folder and that it is a repository first, so a bad project fails with those errors
// before resolve_worktree_path runs.
Result<Json> resolve_worktree_path_command(CommandContext&, const CommandArgs& args) {
  auto directory = validate_project_directory(args.string("projectPath"));
  if (!directory) return std::move(directory).take_error();
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  return to_answer(resolve_worktree_path(*directory, args.string("cardId")));
}

// Passes both arguments straight on, without the checks the command above does.
Result<Json> resolve_workspace_paths_command(CommandContext&, const CommandArgs& args) {
  return to_answer(resolve_workspace_paths(args.string("projectPath"), args.string("cardId")));
}

// boardProjectPaths may be absent. Its ArgSpec is written inline in the registration list, as the
// only optional string list.
Result<Json> list_stale_worktrees_command(CommandContext&, const CommandArgs& args) {
  return to_answer(list_stale_worktrees(args.string("projectPath"),
                                        args.string_list("activeCardIds"),
                                        args.optional_string_list("boardProjectPaths")));
}

Result<Json> cleanup_stale_worktrees_command(CommandContext&, const CommandArgs& args) {
  return to_answer(
      cleanup_stale_worktrees(args.string("projectPath"), args.string_list("worktreePaths")));
}

// The card a branch belongs to, for its log; none for another branch.
std::string card_of_branch(const std::string& branch) {
  return card_id_from_branch(branch).value_or("");
}

Result<Json> merge_and_cleanup_command(CommandContext& context, const CommandArgs& args) {
  // notice is a local that lives until the handler returns, so it spans the whole
  // merge_and_cleanup call.
  const auto notice = card_log_notice(context.events, card_of_branch(args.string("branchName")));
  return to_answer(merge_and_cleanup(args.string("projectPath"), args.string("branchName"),
                                     args.string("worktreePath"), args.string("commitMessage"),
                                     args.boolean("usesGit"), args.string("baseBranch"),
                                     args.optional_string("cardTitle")));
}

Result<Json> discard_worktree_command(CommandContext& context, const CommandArgs& args) {
  // As with the merge, notice spans the whole discard.
  const auto notice = card_log_notice(context.events, card_of_branch(args.string("branchName")));
  return to_answer(discard_worktree(args.string("projectPath"), args.string("branchName"),
                                    args.string("worktreePath"), args.boolean("usesGit"),
                                    args.optional_string("cardTitle")));
}

Result<Json> update_worktree_from_base_command(CommandContext&, const CommandArgs& args) {
  return to_answer(update_worktree_from_base(args.string("projectPath"),
                                             args.string("worktreePath"), args.string("baseBranch"),
                                             args.string("commitMessage")));
}

Result<Json> abort_worktree_merge_command(CommandContext&, const CommandArgs& args) {
  return to_answer(abort_worktree_merge(args.string("worktreePath")));
}

Result<Json> get_branch_sync_status_command(CommandContext&, const CommandArgs& args) {
  return to_answer(get_branch_sync_status(args.string("projectPath"), args.string("branchName"),
                                          args.string("baseBranch"), args.string("worktreePath")));
}

}  // namespace

// All ten commands run as RunMode::kAsync with the boolean false. Each argument list must name
// every key its handler reads, with the matching type, such as kOptionalString for cardTitle.
std::vector<CommandSpec> workspace_commands() {
  return {
      {"create_worktree",
       {kProjectPath, kBranchName, kCardId, kBaseBranch},
       RunMode::kAsync,
       false,
       create_worktree},
      {"resolve_worktree_path_command",
       {kProjectPath, kCardId},
       RunMode::kAsync,
       false,
       resolve_worktree_path_command},
      {"resolve_workspace_paths_command",
       {kProjectPath, kCardId},
       RunMode::kAsync,
       false,
       resolve_workspace_paths_command},
      {"list_stale_worktrees",
       {kProjectPath, kActiveCardIds, {"boardProjectPaths", ArgType::kOptionalStringList}},
       RunMode::kAsync,
       false,
       list_stale_worktrees_command},
      {"cleanup_stale_worktrees",
       {kProjectPath, kWorktreePaths},
       RunMode::kAsync,
       false,
       cleanup_stale_worktrees_command},
      {"merge_and_cleanup",
       {kProjectPath, kBranchName, kWorktreePath, kCommitMessage, kUsesGit, kBaseBranch,
        kCardTitle},
       RunMode::kAsync,
       false,
       merge_and_cleanup_command},
      {"discard_worktree",
       {kProjectPath, kBranchName, kWorktreePath, kUsesGit, kCardTitle},
       RunMode::kAsync,
       false,
       discard_worktree_command},
      {"update_worktree_from_base",
       {kProjectPath, kWorktreePath, kBaseBranch, kCommitMessage},
       RunMode::kAsync,
       false,
       update_worktree_from_base_command},
      {"abort_worktree_merge",
       {kWorktreePath},
       RunMode::kAsync,
       false,
       abort_worktree_merge_command},
      {"get_branch_sync_status",
       {kProjectPath, kBranchName, kBaseBranch, kWorktreePath},
       RunMode::kAsync,
       false,
       get_branch_sync_status_command},
  };
}

}  // namespace zarn

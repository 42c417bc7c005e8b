/*
 * Registers the three diff commands. Each one decodes the same argument list into a
 * BranchDiffRequest, passes it to one of the collect_worktree_diff functions, and turns that
 * function's Result into the command's answer.
 */
#include "git/diff_commands.h"

#include "git/diff.h"

namespace zarn {
namespace {

// The page sends all seven names. worktreePath is declared so that it is accepted, but it never
// reaches the request.
const std::vector<ArgSpec> kDiffArguments = {
    {"projectPath", ArgType::kString}, {"baseBranch", ArgType::kString},
    {"branchName", ArgType::kString},  {"worktreePath", ArgType::kString},
    {"cardId", ArgType::kString},      {"usesGit", ArgType::kBoolean},
    {"sinceMs", ArgType::kInt64},
};

// worktreePath is decoded (the page sends it) but the worktree always follows from the card id.
BranchDiffRequest diff_request(const CommandArgs& args) {
  // This is aggregate initialization, so the order must follow BranchDiffRequest's fields:
  // project, base, branch, card id, uses_git, since_ms. Swapping two strings here would compile
  // and silently mix them up.
  return {args.string("projectPath"), args.string("baseBranch"), args.string("branchName"),
          args.string("cardId"),      args.boolean("usesGit"),   args.int64("sinceMs")};
}

}  // namespace

std::vector<CommandSpec> diff_commands() {
  return {
      {"get_branch_diff", kDiffArguments, RunMode::kAsync, false,
       [](CommandContext&, const CommandArgs& args) {
         // Each lambda ignores the context and runs in async mode.
         return to_answer(collect_worktree_diff(diff_request(args)));
       }},
      {"get_branch_diff_structured", kDiffArguments, RunMode::kAsync, false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(collect_worktree_diff_structured(diff_request(args)));
       }},
      {"get_diff_stats", kDiffArguments, RunMode::kAsync, false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(collect_worktree_diff_stats(diff_request(args)));
       }},
  };
}

}  // namespace zarn

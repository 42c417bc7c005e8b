/*
 * Declares the three GitHub commands as CommandSpec entries. Each entry names its JSON arguments
 * with their types, runs asynchronously, and hands the parsed CommandArgs to the matching github
 * function, whose Result becomes the answer through to_answer.
 */
#include "github/github_commands.h"

#include "github/issues.h"
#include "github/pull_request_creation.h"
#include "github/pull_requests.h"

namespace zarn {
namespace {

// Shared by all three commands, so the project argument is spelled the same way in each.
const ArgSpec kProjectPath{"projectPath", ArgType::kString};

}  // namespace

std::vector<CommandSpec> github_commands() {
  return {
      {"list_github_issues",
       {kProjectPath, {"limit", ArgType::kOptionalUint32}},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         // An absent "limit" stays std::nullopt here; clamp_issue_limit later turns it into 100.
         return to_answer(
             list_github_issues(args.string("projectPath"), args.optional_uint32("limit")));
       }},
      {"create_pull_request",
       {kProjectPath,
        {"worktreePath", ArgType::kString},
        {"branchName", ArgType::kString},
        {"baseBranch", ArgType::kString},
        {"title", ArgType::kString},
        {"body", ArgType::kString},
        {"commitMessage", ArgType::kString}},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         // Designated initializers must follow PullRequestRequest's member order, or this does not
         // compile.
         return to_answer(create_pull_request({
             .project_path = args.string("projectPath"),
             .worktree_path = args.string("worktreePath"),
             .branch_name = args.string("branchName"),
             .base_branch = args.string("baseBranch"),
             .title = args.string("title"),
             .body = args.string("body"),
             .commit_message = args.string("commitMessage"),
         }));
       }},
      {"get_pr_status",
       {kProjectPath, {"prUrl", ArgType::kString}},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(get_pr_status(args.string("projectPath"), args.string("prUrl")));
       }},
  };
}

}  // namespace zarn

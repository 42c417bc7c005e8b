/*
 * Lists the repository commands, each taking the "projectPath" string (check_base_branch also
 * takes "branch") and handing it to the matching function of git/repository.h, whose Status or
 * Result becomes the answer through to_answer. Two of them, validate_project_path and
 * check_project_uses_git, validate the folder themselves and then prune stale worktree
 * registrations, so opening a project also tidies it. Only get_demo_calculator_path takes no
 * argument and runs in RunMode::kSync.
 */
#include "git/repository_commands.h"

#include "git/repository.h"

namespace zarn {
namespace {

const ArgSpec kProjectPath{"projectPath", ArgType::kString};

// Maintenance runs on the trimmed, validated folder rather than the raw argument. A valid folder
// that is no repository still succeeds, since maintain_zarn_worktrees does nothing there.
Result<Json> validate_project_path(CommandContext&, const CommandArgs& args) {
  auto directory = validate_project_directory(args.string("projectPath"));
  if (!directory) return std::move(directory).take_error();
  return to_answer(maintain_zarn_worktrees(*directory));
}

Result<Json> check_project_uses_git(CommandContext&, const CommandArgs& args) {
  auto directory = validate_project_directory(args.string("projectPath"));
  if (!directory) return std::move(directory).take_error();
  auto is_repository = is_git_repository(*directory);
  if (!is_repository) return std::move(is_repository).take_error();
  // A folder that is no repository answers false with no maintenance. A repository answers true
  // only when pruning succeeds; otherwise the answer is the pruning error.
  if (!*is_repository) return Json(false);
  if (auto status = maintain_zarn_worktrees(*directory); !status) {
    return std::move(status).take_error();
  }
  return Json(true);
}

}  // namespace

std::vector<CommandSpec> repository_commands() {
  return {
      {"validate_project_path", {kProjectPath}, RunMode::kAsync, false, validate_project_path},
      {"check_project_uses_git", {kProjectPath}, RunMode::kAsync, false, check_project_uses_git},
      {"validate_git_repository",
       {kProjectPath},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(ensure_git_repository(args.string("projectPath")));
       }},
      {"init_git_repository",
       {kProjectPath},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(init_git_repository(args.string("projectPath")));
       }},
      {"get_default_branch",
       {kProjectPath},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(get_default_branch(args.string("projectPath")));
       }},
      {"check_base_branch",
       {kProjectPath, {"branch", ArgType::kString}},
       RunMode::kAsync,
       false,
       [](CommandContext&, const CommandArgs& args) {
         return to_answer(check_base_branch(args.string("projectPath"), args.string("branch")));
       }},
      {"get_demo_calculator_path",
       {},
       RunMode::kSync,
       false,
       [](CommandContext&, const CommandArgs&) { return to_answer(get_demo_calculator_path()); }},
  };
}

}  // namespace zarn

#include "git/worktree.h"

#include <algorithm>
#include <filesystem>
#include <future>

#include "git/paths.h"
#include "git/ready_worktrees.h"
#include "git/recovery_copy.h"
#include "git/ref_names.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/runner.h"
#include "git/worktree_guard.h"
#include "util/card_id.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorktreeLine = "worktree ";
constexpr std::string_view kBranchLine = "branch ";
constexpr std::string_view kHeadLine = "HEAD ";
constexpr std::string_view kPrunableLine = "prunable";
constexpr std::string_view kHeadsPrefix = "refs/heads/";

// "oskel/" branches were made by the earlier product; their worktrees still belong to cards.
constexpr std::string_view kCardBranchPrefixes[] = {"zarn/", "oskel/"};

// The commits the card's branch and the base branch name (empty when one names none), from one
// git process rather than one per question.
struct BranchAndBase {
  std::string branch_tip;
  std::string base_tip;
};
Result<BranchAndBase> read_branch_and_base(const std::string& repository, const std::string& branch,
                                           const std::string& base_branch) {
  ProcessSpec spec{.program = "git",
                   .args = {"cat-file", "--batch-check=%(objectname) %(objecttype)"},
                   .cwd = repository};
  // One name per line: a base with a line break in it names no commit.
  const bool base_fits = base_branch.find('\n') == std::string::npos;
  spec.stdin_data = "refs/heads/" + branch + "\n" + (base_fits ? base_branch + "^{commit}\n" : "");
  auto ran = run_process(spec);
  if (!ran) return std::move(ran).take_error();
  if (!ran->succeeded()) return Error{format_git_error(ran->standard_error, repository)};
  const auto lines = split(ran->standard_output, '\n');
  const auto commit_on = [&](size_t index) -> std::string {
    if (index >= lines.size()) return {};
    const auto fields = split(lines[index], ' ');
    return fields.size() == 2 && fields[1] == "commit" ? fields[0] : std::string();
  };
  return BranchAndBase{commit_on(0), base_fits ? commit_on(1) : std::string()};
}

bool is_registered(const std::vector<WorktreeEntry>& entries, const std::string& worktree) {
  for (const auto& entry : entries) {
    if (paths_equal(entry.path, worktree)) return true;
  }
  return false;
}

}  // namespace

std::vector<WorktreeEntry> parse_worktree_listing(std::string_view porcelain) {
  std::vector<WorktreeEntry> entries;
  std::optional<WorktreeEntry> current;
  for (std::string line : split(porcelain, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (starts_with(line, kWorktreeLine)) {
      if (current) entries.push_back(std::move(*current));
      current = WorktreeEntry{line.substr(kWorktreeLine.size()), std::nullopt};
    } else if (starts_with(line, kBranchLine) && current) {
      std::string_view branch = std::string_view(line).substr(kBranchLine.size());
      while (starts_with(branch, kHeadsPrefix)) branch.remove_prefix(kHeadsPrefix.size());
      current->branch = std::string(branch);
    } else if (starts_with(line, kHeadLine) && current) {
      current->head = line.substr(kHeadLine.size());
    } else if (starts_with(line, kPrunableLine) && current) {
      current->prunable = true;
    }
  }
  if (current) entries.push_back(std::move(*current));
  return entries;
}

Result<std::vector<WorktreeEntry>> list_worktrees(const std::string& repository) {
  auto output = run_git(repository, {"worktree", "list", "--porcelain"});
  if (!output) return std::move(output).take_error();
  return parse_worktree_listing(*output);
}

Result<std::vector<WorktreeEntry>> list_worktrees_pruned(const std::string& repository) {
  auto entries = list_worktrees(repository);
  if (!entries) return entries;
  const auto prunable = [](const WorktreeEntry& entry) { return entry.prunable; };
  if (std::none_of(entries->begin(), entries->end(), prunable)) return entries;
  prune_worktrees(repository);
  return list_worktrees(repository);
}

void remove_worktree_at(const std::string& repository, const std::string& worktree) {
  const auto lock = lock_repository(repository);
  (void)run_git(repository, {"worktree", "remove", "--force", "--end-of-options", worktree});
}

std::optional<std::string> card_id_from_branch(std::string_view branch) {
  if (branch.size() <= 4) return std::nullopt;
  for (const auto prefix : kCardBranchPrefixes) {
    if (starts_with(branch, prefix)) return std::string(branch.substr(prefix.size()));
  }
  return std::nullopt;
}

Result<std::string> resolve_worktree_path(const std::string& project, const std::string& card_id) {
  if (auto valid = validate_card_id(card_id); !valid) return std::move(valid).take_error();
  auto root = get_git_root(project);
  if (!root) return root;
  return canonicalize_path(*root + "/../zarn-worktrees/" + card_id);
}

Result<std::string> resolve_worktree_for_branch(const std::string& project,
                                                const std::string& branch,
                                                const std::string& known_path) {
  if (auto card_id = card_id_from_branch(branch)) return resolve_worktree_path(project, *card_id);
  if (trim(known_path).empty()) return Error{"Worktree path is required."};
  return canonicalize_path(known_path);
}

std::string join_worktree_agent_dir(const std::string& worktree, const std::string& sub_path) {
  if (sub_path.empty()) return canonicalize_path(worktree);
  return canonicalize_path(worktree + "/" + sub_path);
}

Result<bool> reconcile_worktree_for_branch(const std::string& project, const std::string& branch,
                                           const std::string& worktree,
                                           const std::vector<WorktreeEntry>& entries) {
  const std::string worktrees_folder = fs::path(canonicalize_path(worktree)).parent_path();
  for (size_t index = 0; index < entries.size(); ++index) {
    const auto& entry = entries[index];
    if (entry.branch != branch) continue;
    if (paths_equal(entry.path, worktree)) break;
    // Only another card folder of this repository is Zarn's to take the branch from; the main
    // checkout and worktrees the user made elsewhere are theirs.
    const bool card_folder =
        index > 0 && paths_equal(fs::path(entry.path).parent_path(), worktrees_folder);
    if (!card_folder) {
      return Error{"The branch " + branch + " is checked out in your worktree " + entry.path +
                   ". Zarn leaves your own worktrees alone: switch it to another branch or remove "
                   "it, then start the card again."};
    }
    if (auto saved =
            save_before_removal(project, entry.path, std::nullopt, "a new run of the card");
        !saved) {
      return std::move(saved).take_error();
    }
    remove_worktree_at(project, entry.path);
  }
  return is_registered(entries, worktree);
}

Result<std::string> ensure_worktree(const std::string& project, const std::string& card_id,
                                    const std::string& branch, const std::string& base_branch) {
  auto ensured = ensure_prepared_worktree(project, card_id, branch, base_branch,
                                          WorktreeSetup{.copy_patterns = default_copy_patterns()});
  if (!ensured) return std::move(ensured).take_error();
  return std::move(ensured->path);
}

Result<EnsuredWorktree> ensure_prepared_worktree(const std::string& project,
                                                 const std::string& card_id,
                                                 const std::string& branch,
                                                 const std::string& base_branch,
                                                 const WorktreeSetup& setup) {
  if (auto valid = validate_card_id(card_id); !valid) return std::move(valid).take_error();
  // Before any git process: `git worktree add -b` hands the name to `git branch` unguarded.
  if (auto valid = check_branch_name(branch); !valid) return std::move(valid).take_error();
  if (auto valid = check_base_branch(base_branch); !valid) return std::move(valid).take_error();
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  if (auto status = ensure_git_repository(*directory); !status) {
    return std::move(status).take_error();
  }
  auto worktree = resolve_worktree_path(*directory, card_id);
  if (!worktree) return std::move(worktree).take_error();
  const std::string worktrees_folder = fs::path(*worktree).parent_path();
  if (auto owned = check_worktrees_folder_owner(worktrees_folder); !owned) {
    return std::move(owned).take_error();
  }
  const auto lock = lock_repository(*directory);
  // Asked while the worktrees are listed: neither a prune nor taking the branch from another
  // card folder below moves a ref.
  auto refs_read =
      std::async(std::launch::async, read_branch_and_base, *directory, branch, base_branch);
  // Registrations of folders deleted by hand would otherwise make `git worktree add` refuse.
  auto entries = list_worktrees_pruned(*directory);
  auto refs = refs_read.get();
  if (!entries) return std::move(entries).take_error();
  auto registered = reconcile_worktree_for_branch(*directory, branch, *worktree, *entries);
  if (!registered) return std::move(registered).take_error();
  if (*registered) return EnsuredWorktree{*worktree, false};

  // The agent folder resolve_workspace_paths made in advance, or a worktree of this repository
  // that git has forgotten, gives way; anything else at the card's place is not Zarn's.
  auto common_git_dir = get_git_common_dir(*directory);
  if (!common_git_dir) return std::move(common_git_dir).take_error();
  const CardFolderState occupant = inspect_card_folder(*common_git_dir, *worktree);
  if (auto vacant = refuse_foreign_card_folder(occupant, *worktree); !vacant) {
    return std::move(vacant).take_error();
  }
  // A folder that resists deletion makes `git worktree add` fail with git's own message.
  std::error_code ignored;
  if (occupant != CardFolderState::kAbsent) {
    if (auto saved =
            save_before_removal(*directory, *worktree, std::nullopt, "a new run of the card");
        !saved) {
      return std::move(saved).take_error();
    }
    fs::remove_all(*worktree, ignored);
  }
  std::error_code error;
  fs::create_directories(fs::path(*worktree).parent_path(), error);
  if (error) return Error{error.message()};

  if (!refs) return std::move(refs).take_error();
  const bool branch_exists = !refs->branch_tip.empty();
  // A new card's branch starts at the base branch's tip, exactly where a ready worktree stands.
  if (!branch_exists && !refs->base_tip.empty() && setup.ready_worktrees.value_or(0) > 0 &&
      take_ready_worktree(*directory, ReadyRecipe{base_branch, setup}, branch, *worktree,
                          refs->base_tip, *entries)) {
    return EnsuredWorktree{*worktree, true, true, refs->base_tip};
  }
  std::vector<std::string> add_args{"worktree", "add"};
  if (!setup.sparse_folders.empty()) add_args.emplace_back("--no-checkout");
  if (!branch_exists) add_args.insert(add_args.end(), {"-b", branch});
  add_args.insert(add_args.end(), {"--end-of-options", *worktree});
  add_args.push_back(branch_exists ? branch : base_branch);
  auto root = get_git_root(*directory);
  if (!root) return std::move(root).take_error();
  // Searched while git checks the worktree out: the search reads the project, the checkout
  // writes the new folder beside it, and neither needs the other.
  auto local_files = std::async(std::launch::async, list_files_to_copy, *root, setup.copy_patterns);
  auto added = run_git(*directory, add_args);
  auto listed = local_files.get();
  if (!added) return std::move(added).take_error();

  Status prepared = listed ? prepare_worktree_files(*root, *worktree, setup, *listed)
                           : Status(std::move(listed).take_error());
  if (!prepared) {
    // Nothing of the user's is in it yet: the checkout and copies are made again next time.
    remove_worktree_at(*directory, *worktree);
    return std::move(prepared).take_error();
  }
  return EnsuredWorktree{*worktree, true, false, branch_exists ? refs->branch_tip : refs->base_tip};
}

Result<std::string> resolve_agent_cwd(const std::string& project, const std::string& worktree) {
  auto root = get_git_root(project);
  if (!root) return root;
  auto sub_path = project_path_within_git_root(*root, project);
  if (!sub_path) return sub_path;
  return join_worktree_agent_dir(worktree, *sub_path);
}

Result<WorkspacePaths> resolve_workspace_paths(const std::string& project,
                                               const std::string& card_id) {
  auto directory = validate_project_directory(project);
  if (!directory) return std::move(directory).take_error();
  auto is_repository = is_git_repository(*directory);
  if (!is_repository) return std::move(is_repository).take_error();
  if (!*is_repository) return WorkspacePaths{*directory, *directory};

  auto worktree = resolve_worktree_path(*directory, card_id);
  if (!worktree) return std::move(worktree).take_error();
  auto agent_workspace = resolve_agent_cwd(*directory, *worktree);
  if (!agent_workspace) return std::move(agent_workspace).take_error();
  if (auto owned = check_worktrees_folder_owner(fs::path(*worktree).parent_path()); !owned) {
    return std::move(owned).take_error();
  }
  // The placeholder goes only where nothing foreign stands: never into another repository's
  // worktree or a folder of files that happens to carry the card's id.
  const auto lock = lock_repository(*directory);
  auto entries = list_worktrees(*directory);
  if (!entries) return std::move(entries).take_error();
  if (!is_registered(*entries, *worktree)) {
    auto common_git_dir = get_git_common_dir(*directory);
    if (!common_git_dir) return std::move(common_git_dir).take_error();
    const CardFolderState occupant = inspect_card_folder(*common_git_dir, *worktree);
    if (auto vacant = refuse_foreign_card_folder(occupant, *worktree); !vacant) {
      return std::move(vacant).take_error();
    }
  }
  std::error_code error;
  fs::create_directories(*agent_workspace, error);
  if (error) return Error{error.message()};
  return WorkspacePaths{*worktree, *agent_workspace};
}

}  // namespace zarn

#include "git/worktree_changes.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "git/commits.h"
#include "git/paths.h"
#include "git/setup_changes.h"
#include "git/tool_run.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> pieces;
  for (auto& piece : split(text, '\0')) {
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

bool is_worktree_top(const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  auto top = run_git_raw(folder, {"rev-parse", "--show-toplevel"});
  return top && paths_equal(std::string(trim(*top)), folder);
}

std::optional<std::string> worktree_head(const std::string& worktree) {
  auto head = commit_of(worktree, "HEAD");
  if (!head) return std::nullopt;
  return std::move(*head);
}

Result<bool> write_changes_patch(const std::string& worktree, const std::string& patch_file,
                                 const std::string& scratch_index) {
  auto index =
      run_git_raw(worktree, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
  if (!index) return std::move(index).take_error();
  std::error_code error;
  const fs::path real_index(std::string(trim(*index)));
  // A copy keeps the stat data of the user's index, so unchanged files are not read again.
  if (fs::exists(real_index, error)) {
    fs::copy_file(real_index, scratch_index, fs::copy_options::overwrite_existing, error);
    if (error) return Error{"Cannot copy the index of " + worktree + ": " + error.message()};
  }
  const std::vector<std::pair<std::string, std::string>> scratch = {
      {"GIT_INDEX_FILE", scratch_index}};
  if (auto added = run_git_raw(worktree, {"add", "--all", "--", "."}, std::nullopt, scratch);
      !added) {
    return std::move(added).take_error();
  }
  // What the setup command left is made again by the next setup; a copy of it saves nothing. Kept
  // in the patch when it cannot be told apart.
  (void)leave_out_of_index(worktree, untouched_setup_files(worktree, scratch_index), "HEAD",
                           scratch_index);
  // Fixed prefixes and no renames, external diff tools or text conversion, whatever the user's
  // configuration says: the patch must be one that `git apply` takes back unchanged.
  auto diffed =
      run_git_raw(worktree,
                  {"diff", "--cached", "--binary", "--no-color", "--no-ext-diff", "--no-textconv",
                   "--no-renames", "--src-prefix=a/", "--dst-prefix=b/", "--output=" + patch_file},
                  std::nullopt, scratch);
  fs::remove(scratch_index, error);
  if (!diffed) return std::move(diffed).take_error();
  if (fs::file_size(patch_file, error) > 0 && !error) return true;
  fs::remove(patch_file, error);
  return false;
}

Result<std::vector<std::string>> ignored_files(const std::string& worktree) {
  auto listed = run_git_raw(
      worktree, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--", "."});
  if (!listed) return std::move(listed).take_error();
  return split_at_nul(*listed);
}

}  // namespace zarn

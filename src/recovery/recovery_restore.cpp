/*
 * Restores a saved recovery copy either into its own project, as a new branch checked out in a new
 * worktree, or into a fresh folder of plain files. restore_recovery looks the copy up and checks
 * the commit and ref its record names before either reaches git, then picks the route by whether
 * the target is blank. The project route picks a free name, makes the branch from the saved
 * commits or the base commit, adds the worktree, then lays the patch and archives on top. The
 * folder route unpacks the base commit's tree first, then the same saved files. A failure on
 * either route removes the worktree, branch or folder it made.
 */
#include "recovery/recovery_restore.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "git/commits.h"
#include "git/file_archive.h"
#include "git/paths.h"
#include "git/recovery_store.h"
#include "git/ref_names.h"
#include "git/repository.h"
#include "git/tool_run.h"
#include "git/worktree_guard.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::string piece(const RecoveredWork& work, std::string_view name) {
  // Path of one named part of the copy inside the copy's own folder.
  return (fs::path(work.path) / name).string();
}

bool commit_exists(const std::string& repository, const std::string& commit) {
  // "^{commit}" makes git accept only an object that is or peels to a commit; cat-file -e answers
  // by exit status alone, so ok() is the whole answer, and --end-of-options keeps a value starting
  // with "-" from being read as an option.
  return run_git_raw(repository, {"cat-file", "-e", "--end-of-options", commit + "^{commit}"}).ok();
}

// Applies the patch and unpacks the archives into `folder`; `env` keeps git from looking for a
// repository above a folder that is none.
Status apply_saved_files(const RecoveredWork& work, const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
  if (work.has_changes) {
    auto applied =
        run_git_raw(folder, {"apply", "--binary", piece(work, kChangesPatch)}, std::nullopt, env);
    if (!applied) return std::move(applied).take_error();
  }
  // Each archive is unpacked only when the record says it was saved; the first failing extraction
  // is answered and leaves whatever was already written for the caller to remove.
  for (const auto& [present, archive] : {std::pair{work.has_files, kFilesArchive},
                                         std::pair{work.has_ignored_files, kIgnoredArchive}}) {
    if (!present) continue;
    if (auto extracted = extract_tar(piece(work, archive), folder); !extracted) return extracted;
  }
  return {};
}

Status require_project(const RecoveredWork& work) {
  std::error_code error;
  if (!fs::is_directory(work.project_path, error)) {
    return Error{"The project of this recovered work is gone: " + work.project_path +
                 ". Restore it into a folder instead."};
  }
  return ensure_git_repository(work.project_path);
}

Result<std::string> restore_into_project(const RecoveredWork& work) {
  if (auto status = require_project(work); !status) return std::move(status).take_error();
  const std::string& repository = work.project_path;
  // The same zarn-worktrees folder beside the repository that card worktrees use.
  const fs::path worktrees = fs::path(repository).parent_path() / "zarn-worktrees";
  // Restored work is a card worktree like any other: never in a folder another user controls.
  if (auto owned = check_worktrees_folder_owner(worktrees.string()); !owned) {
    return std::move(owned).take_error();
  }

  std::string branch;
  std::string folder;
  // Attempt 1 uses the bare id, later ones add "-2" up to "-100". For id "app-c1-x" with branch
  // recovered/app-c1-x present, attempt 2 gives branch recovered/app-c1-x-2 and folder
  // recovered-app-c1-x-2. A name counts as taken if either the folder or the branch exists.
  for (int attempt = 1;; ++attempt) {
    const std::string name = attempt == 1 ? work.id : work.id + "-" + std::to_string(attempt);
    branch = "recovered/" + name;
    folder = (worktrees / ("recovered-" + name)).string();
    std::error_code error;
    const bool taken =
        fs::exists(folder, error) || commit_of(repository, "refs/heads/" + branch).ok();
    if (!taken) break;
    if (attempt == 100) return Error{"No free name to restore " + work.id + " into."};
  }

  std::vector<std::string> add = {"worktree", "add"};
  // With saved commits the bundle's ref is fetched straight into the new branch, so worktree add
  // checks out an existing branch; otherwise -b makes the branch at the start commit.
  if (work.commit_count > 0) {
    auto fetched = run_git_raw(
        repository, {"fetch", "--no-tags", "--quiet", "--end-of-options",
                     piece(work, kCommitsBundle), *work.bundle_ref + ":refs/heads/" + branch});
    if (!fetched) return std::move(fetched).take_error();
    add.insert(add.end(), {"--end-of-options", folder, branch});
  } else {
    // Falls back to the project's HEAD when no base commit is recorded or the repository no longer
    // has it.
    const std::string start =
        work.head && commit_exists(repository, *work.head) ? *work.head : "HEAD";
    add.insert(add.end(), {"-b", branch, "--end-of-options", folder, start});
  }
  std::error_code ignored;
  // A failure here is left for worktree add to report.
  fs::create_directories(worktrees, ignored);
  if (auto added = run_git_raw(repository, add); !added) {
    (void)run_git_raw(repository, {"branch", "-D", "--end-of-options", branch});
    return std::move(added).take_error();
  }
  // Files failed to apply: the worktree and the branch are both removed before answering, leaving
  // the project as it was.
  if (auto applied = apply_saved_files(work, folder); !applied) {
    (void)run_git_raw(repository, {"worktree", "remove", "--force", "--end-of-options", folder});
    (void)run_git_raw(repository, {"branch", "-D", "--end-of-options", branch});
    return std::move(applied).take_error();
  }
  return canonicalize_path(folder);
}

// The tree of the commit the work was based on, unpacked into `folder`.
Status unpack_base_tree(const RecoveredWork& work, const std::string& folder) {
  // The project's own error is replaced by one saying why the repository is needed here.
  if (auto status = require_project(work); !status) {
    return Error{"The project's repository is needed to restore these changes: " +
                 work.project_path};
  }
  const std::string& repository = work.project_path;
  // The saved commits are unpacked only when the base commit is missing; unbundle adds objects
  // without touching refs.
  if (work.commit_count > 0 && !commit_exists(repository, *work.head)) {
    // Only the objects: no ref of the project changes.
    auto unbundled = run_git_raw(repository, {"bundle", "unbundle", piece(work, kCommitsBundle)});
    if (!unbundled) return std::move(unbundled).take_error();
  }
  if (!commit_exists(repository, *work.head)) {
    return Error{"The commit this work was based on is no longer in " + repository + ": " +
                 *work.head};
  }
  // The tar is written inside the new folder and removed after extraction whether or not
  // extraction worked.
  const std::string archive = folder + "/.zarn-base.tar";
  auto archived = run_git_raw(repository, {"archive", "--format=tar", "--output=" + archive,
                                           "--end-of-options", *work.head});
  if (!archived) return std::move(archived).take_error();
  auto extracted = extract_tar(archive, folder);
  std::error_code ignored;
  fs::remove(archive, ignored);
  return extracted;
}

Result<std::string> restore_into_folder(const RecoveredWork& work, const std::string& target) {
  // Surrounding whitespace in the chosen folder is ignored.
  const std::string parent(trim(target));
  std::error_code error;
  if (!fs::is_directory(parent, error)) return Error{"Not a folder: " + parent};
  const std::string folder = canonicalize_path(parent) + "/" + work.id;
  // create_directory answers false without an error when the folder already exists, so an existing
  // folder is never written into.
  if (!fs::create_directory(folder, error) || error) {
    return Error{"Cannot restore into " + folder +
                 (error ? ": " + error.message() : ": it exists already.")};
  }
  // Set to the chosen folder's canonical parent, so git's search for a repository stops before any
  // repository enclosing that folder.
  const std::vector<std::pair<std::string, std::string>> no_repository = {
      {"GIT_CEILING_DIRECTORIES", canonicalize_path(parent)}};
  // Without a recorded base commit only the saved files are laid down.
  Status restored = work.head ? unpack_base_tree(work, folder) : Status{};
  if (restored) restored = apply_saved_files(work, folder, no_repository);
  // Any failure removes the whole new folder.
  if (!restored) {
    fs::remove_all(folder, error);
    return std::move(restored).take_error();
  }
  return folder;
}

// 40 or 64 lowercase hex digits, the SHA-1 and SHA-256 lengths; uppercase or short forms are
// refused.
bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The record is a file anyone who can write the data folder may have edited: its commit and ref
// reach git, so they must be what Zarn writes there (a hash, and HEAD or a branch's full ref).
Status check_recorded_names(const RecoveredWork& work) {
  if (work.head && !is_object_id(*work.head)) {
    return Error{"The recovery record of " + work.id + " names no commit: " + *work.head};
  }
  // The bundle ref is used only when commits were saved, so only then is it checked.
  if (work.commit_count == 0) return {};
  const std::string ref = work.bundle_ref.value_or("");
  constexpr std::string_view kHeads = "refs/heads/";
  // Only "HEAD" or "refs/heads/" followed by a name is_valid_branch_name accepts; anything else,
  // such as a value starting with "--", is refused.
  const bool valid =
      ref == "HEAD" || (ref.starts_with(kHeads) && is_valid_branch_name(ref.substr(kHeads.size())));
  if (!valid) {
    return Error{"The recovery record of " + work.id + " names no branch: " + std::string(ref)};
  }
  return {};
}

}  // namespace

// The record's names are checked before either route runs; a target that is empty or only
// whitespace selects the project route.
Result<std::string> restore_recovery(const std::string& id, const std::string& target_folder) {
  auto work = find_recovery(id);
  if (!work) return std::move(work).take_error();
  if (auto valid = check_recorded_names(*work); !valid) return std::move(valid).take_error();
  if (trim(target_folder).empty()) return restore_into_project(*work);
  return restore_into_folder(*work, target_folder);
}

}  // namespace zarn

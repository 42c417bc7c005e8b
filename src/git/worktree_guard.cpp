/*
 * Decides which folders may be handled as a card's worktree and classifies whatever already
 * occupies a card's folder, reading only git's worktree listing and the disk.
 * require_card_worktree takes the project's worktree listing and refuses the main working tree
 * (the listing's first entry) and the checkout holding the project. It then requires the path to
 * be registered and to lie directly in the zarn-worktrees folder beside that checkout, and checks
 * who owns that folder. inspect_card_folder reads a folder's ".git" link file through
 * gitdir_of_link_file, and refuse_foreign_card_folder turns its verdict into a message.
 */
#include "git/worktree_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "git/paths.h"
#include "git/worktree.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitdirLine = "gitdir: ";
// A ".git" file holds one short line; anything longer is not git's.
constexpr std::streamsize kGitFileLimit = 4096;

Error not_a_card_worktree(const std::string& worktree_path) {
  return Error{"Not a worktree of this project: " + worktree_path};
}

std::string parent_folder(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// The top-level folder of the project's own checkout: the deepest listed worktree that holds the
// project folder. Read from the listing rather than asked of git, to spare a process per check.
std::optional<std::string> checkout_holding(const std::vector<WorktreeEntry>& entries,
                                            const std::string& project) {
  const std::string folder = canonicalize_path(project);
  std::optional<std::string> deepest;
  for (const auto& entry : entries) {
    const std::string top = canonicalize_path(entry.path);
    // The trailing slash keeps "/work/apple" from holding "/work/app"; a root top stays "/" rather
    // than "//".
    const bool holds = folder == top || starts_with(folder, top == "/" ? top : top + "/");
    // Every match holds the same folder, so the longer path is the deeper one: for
    // "/work/app/sub", "/work/app" wins over "/work".
    if (holds && (!deepest || top.size() > deepest->size())) deepest = top;
  }
  return deepest;
}

bool holds_only_folders(const std::string& folder) {
  std::error_code error;
  // Links to folders are not descended into, and any error counts as "not only folders".
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    // is_directory follows links, so the is_symlink test is what refuses a link to a folder. A
    // folder with no entries passes.
    if (error || !walk->is_directory(error) || walk->is_symlink(error)) return false;
  }
  return !error;
}

}  // namespace

std::optional<std::string> gitdir_of_link_file(const std::string& folder) {
  std::ifstream file(folder + "/.git", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(kGitFileLimit, '\0');
  file.read(text.data(), kGitFileLimit);
  // Shrinks to what was read, so a short file is not padded with NUL bytes; only its first line
  // counts.
  text.resize(static_cast<size_t>(file.gcount()));
  const std::string_view line = trim(std::string_view(text).substr(0, text.find('\n')));
  if (!starts_with(line, kGitdirLine)) return std::nullopt;
  const fs::path target(line.substr(kGitdirLine.size()));
  // A relative target is joined to the worktree folder, not the process's current folder.
  return (target.is_absolute() ? target : fs::path(folder) / target).string();
}

Result<CardWorktree> require_card_worktree(const std::string& project,
                                           const std::string& worktree_path) {
  // A blank path is refused before git is run.
  if (trim(worktree_path).empty()) return not_a_card_worktree(worktree_path);
  auto entries = list_worktrees(project);
  if (!entries) return std::move(entries).take_error();
  const auto root = checkout_holding(*entries, project);
  // front() is only reached once root exists, which needs a non-empty listing.
  if (!root || paths_equal(entries->front().path, worktree_path) ||
      paths_equal(*root, worktree_path)) {
    return not_a_card_worktree(worktree_path);
  }
  bool registered = false;
  // Starts after the main working tree and stops at the first match.
  for (auto entry = entries->begin() + 1; entry != entries->end() && !registered; ++entry) {
    registered = paths_equal(entry->path, worktree_path);
  }
  if (!registered) return not_a_card_worktree(worktree_path);

  // For a root "/work/app" this is "/work/zarn-worktrees": ".../zarn-worktrees/c1" passes, while
  // ".../c3/nested" has parent "c3" and is refused.
  const std::string worktrees_folder = canonicalize_path(*root + "/../zarn-worktrees");
  const std::string resolved = canonicalize_path(worktree_path);
  if (canonicalize_path(parent_folder(resolved)) != worktrees_folder) {
    return not_a_card_worktree(worktree_path);
  }
  if (auto owned = check_worktrees_folder_owner(worktrees_folder); !owned) {
    return std::move(owned).take_error();
  }
  // The resolved path, not the caller's spelling.
  return CardWorktree(resolved);
}

Result<CardWorktree> require_card_worktree_of_its_repository(const std::string& worktree_path) {
  struct stat info;
  // stat follows links; a missing path or a non-folder is refused before git runs.
  if (trim(worktree_path).empty() || ::stat(worktree_path.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return not_a_card_worktree(worktree_path);
  }
  // Listed from the worktree itself, whose first entry is its repository's main working tree.
  auto entries = list_worktrees(worktree_path);
  if (!entries || entries->empty()) return not_a_card_worktree(worktree_path);
  auto worktree = require_card_worktree(entries->front().path, worktree_path);
  // Every failure, the ownership one included, becomes the same refusal.
  if (!worktree) return not_a_card_worktree(worktree_path);
  return worktree;
}

Status check_worktrees_folder_owner(const std::string& folder) {
  const uid_t user = ::geteuid();
  struct stat place;
  struct stat target;
  // lstat judges a link standing at the place, stat what it leads to; a missing folder fails both
  // calls and so passes.
  const bool foreign_place = ::lstat(folder.c_str(), &place) == 0 && place.st_uid != user;
  const bool foreign_target = ::stat(folder.c_str(), &target) == 0 && target.st_uid != user;
  if (foreign_place || foreign_target) {
    return Error{"The folder " + folder +
                 " belongs to another user. Zarn keeps card worktrees only in a zarn-worktrees "
                 "folder of your own."};
  }
  return {};
}

CardFolderState inspect_card_folder(const std::string& common_git_dir, const std::string& folder) {
  struct stat info;
  // lstat, so a link at the place is no directory and counts as other files.
  if (::lstat(folder.c_str(), &info) != 0) return CardFolderState::kAbsent;
  if (!S_ISDIR(info.st_mode)) return CardFolderState::kOtherFiles;

  struct stat git_entry;
  const std::string git_path = folder + "/.git";
  if (::lstat(git_path.c_str(), &git_entry) == 0) {
    // A ".git" folder (a repository of its own) or a link there belongs elsewhere.
    if (!S_ISREG(git_entry.st_mode)) return CardFolderState::kWorktreeOfAnotherRepository;
    const auto gitdir = gitdir_of_link_file(folder);
    if (!gitdir) return CardFolderState::kOtherFiles;
    // The record may be gone (a fresh clone at the same place), so its parent is what is compared.
    const std::string records = canonicalize_path(parent_folder(canonicalize_path(*gitdir)));
    // E.g. gitdir "/work/app/.git/worktrees/c6" has parent "/work/app/.git/worktrees".
    if (records == common_git_dir + "/worktrees") return CardFolderState::kLeftoverOfThisRepository;
    return CardFolderState::kWorktreeOfAnotherRepository;
  }
  return holds_only_folders(folder) ? CardFolderState::kEmptyFolders : CardFolderState::kOtherFiles;
}

Status refuse_foreign_card_folder(CardFolderState state, const std::string& folder) {
  switch (state) {
    case CardFolderState::kWorktreeOfAnotherRepository:
      return Error{"The card folder " + folder +
                   " is a worktree of another repository. Zarn will not reuse or remove it: move "
                   "it away, then start the card again."};
    case CardFolderState::kOtherFiles:
      return Error{"The card folder " + folder +
                   " already holds files that are not a worktree of this project. Zarn will not "
                   "reuse or remove it: move it away, then start the card again."};
    // kAbsent, kEmptyFolders and kLeftoverOfThisRepository pass.
    default:
      return {};
  }
}

}  // namespace zarn

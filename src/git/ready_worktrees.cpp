#include "git/ready_worktrees.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "git/commits.h"
#include "git/diff_listing.h"
#include "git/paths.h"
#include "git/ready_pool_record.h"
#include "git/repository.h"
#include "git/repository_lock.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "git/worktree_guard.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPreparingMarker = ".preparing-";
constexpr std::string_view kRemovingMarker = ".removing-";

void mix(uint64_t& hash, std::string_view text) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // A separator no field can hold, so ("ab", "c") and ("a", "bc") differ.
  hash ^= 0xff;
  hash *= 0x100000001b3ULL;
}

std::string hex(uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(static_cast<size_t>(digits), '0');
  for (int index = digits - 1; index >= 0; --index, value >>= 4) {
    text[static_cast<size_t>(index)] = kDigits[value & 0xf];
  }
  return text;
}

std::string random_name_part() {
  std::random_device device;
  return hex((static_cast<uint64_t>(device()) << 32) | device(), 12);
}

std::string head_of(const std::string& worktree) {
  auto head = commit_of(worktree, "HEAD");
  return head ? std::move(*head) : std::string();
}

// The first instant of the second after the worktree's index was written (the end of its
// checkout); now, when that cannot be read.
std::chrono::system_clock::time_point second_after_checkout(const std::string& worktree) {
  auto index = run_git(worktree, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
  struct stat info {};
  if (!index || ::stat(std::string(trim(*index)).c_str(), &info) != 0) {
    return std::chrono::system_clock::now();
  }
  return std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec + 1));
}

bool process_is_alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The pid a name carries after `marker`, if it carries the marker at all.
std::optional<pid_t> pid_after(std::string_view name, std::string_view marker) {
  const size_t at = name.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(at + marker.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return pid;
}

// The names in the pool's folder, sorted; none when it does not exist.
std::vector<std::string> pool_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool is_complete_for(std::string_view name, const std::string& fingerprint) {
  return starts_with(name, fingerprint + "-") && name.find('.') == std::string_view::npos;
}

// The complete ready worktrees for `recipe` whose head is `tip`. `listing` is the repository's
// worktree listing when the caller has one; otherwise it is asked for once a candidate is found.
Result<std::vector<std::string>> ready_worktrees_at(const std::string& project,
                                                    const ReadyRecipe& recipe,
                                                    const std::string& tip,
                                                    const std::vector<WorktreeEntry>* listing) {
  auto folder = ready_folder(project);
  if (!folder) return std::move(folder).take_error();
  const std::string fingerprint = ready_fingerprint(recipe);
  std::vector<std::string> ready;
  // Heads come from the listing: asking each worktree would cost a process per ready worktree.
  std::vector<WorktreeEntry> asked;
  for (const auto& name : pool_names(*folder)) {
    if (!is_complete_for(name, fingerprint)) continue;
    if (!listing) {
      if (auto listed = list_worktrees(project)) asked = std::move(*listed);
      listing = &asked;
    }
    const std::string path = *folder + "/" + name;
    const auto listed =
        std::find_if(listing->begin(), listing->end(),
                     [&](const WorktreeEntry& entry) { return entry.path == path; });
    if ((listed != listing->end() ? listed->head : head_of(path)) == tip) ready.push_back(path);
  }
  return ready;
}

// Tells git where a worktree went without a process: the worktree's ".git" file names its folder
// in the repository's git folder, which does not move, and that folder's "gitdir" file names the
// worktree back (the layout git documents for linked worktrees). False when the ".git" file no
// longer leads there, as a relative one (worktree.useRelativePaths) does after a move.
bool point_git_to_moved_worktree(const std::string& worktree) {
  const auto own_folder = gitdir_of_link_file(worktree);
  std::error_code error;
  if (!own_folder || !fs::is_regular_file(fs::path(*own_folder) / "gitdir", error)) return false;
  return write_file_atomically(fs::path(*own_folder) / "gitdir",
                               canonicalize_path(worktree) + "/.git\n", Durability::kUnsynced)
      .ok();
}

// Moves a worktree within the repository's worktree folders: a rename, then git is told where
// it went. `git worktree move` would read the worktree's whole index first, which costs a second
// in a sparse checkout of a large repository. Under the lock, since a prune between the two would
// take the worktree's registration for one whose folder is gone.
Status relocate_worktree(const std::string& project, const std::string& from,
                         const std::string& to) {
  const auto lock = lock_repository(project);
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return Error{"Could not move " + from + " to " + to + ": " + error.message()};
  if (point_git_to_moved_worktree(to)) return {};
  if (auto repaired = run_git(project, {"worktree", "repair", "--end-of-options", to}); !repaired) {
    fs::rename(to, from, error);
    return std::move(repaired).take_error();
  }
  return {};
}

// The names of the local files copied into a ready worktree, kept beside it so that taking it
// refreshes those instead of searching the whole project again.
constexpr std::string_view kCopiedFilesName = "zarn-copied-files";

Status remember_copied_files(const std::string& worktree, const std::vector<std::string>& names) {
  auto folder = gitdir_of_link_file(worktree);
  if (!folder) return Error{"Could not find the git folder of " + worktree};
  std::string contents;
  for (const auto& name : names) contents.append(name).push_back('\0');
  return write_file_atomically(fs::path(*folder) / kCopiedFilesName, contents);
}

std::optional<std::vector<std::string>> copied_files(const std::string& worktree) {
  auto folder = gitdir_of_link_file(worktree);
  if (!folder) return std::nullopt;
  std::ifstream file(fs::path(*folder) / kCopiedFilesName, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string contents{std::istreambuf_iterator<char>(file), {}};
  return split_nul_fields(contents);
}

// What `git status` shows in a ready worktree once it is complete (the setup command's own files,
// usually nothing), kept beside it: a worktree that shows anything else has been changed since (an
// edited file, a planted AGENTS.md) and is no longer what a card may start from.
constexpr std::string_view kReadyStatusName = "zarn-ready-status";

std::optional<std::string> worktree_status(const std::string& worktree) {
  return run_git_raw(worktree, {"status", "--porcelain", "-z", "--untracked-files=all",
                                "--ignore-submodules=none"});
}

Status remember_ready_status(const std::string& worktree) {
  auto folder = gitdir_of_link_file(worktree);
  if (!folder) return Error{"Could not find the git folder of " + worktree};
  auto status = worktree_status(worktree);
  if (!status) return Error{"Could not read the status of " + worktree};
  return write_file_atomically(fs::path(*folder) / kReadyStatusName, *status);
}

// True when the worktree shows what it showed when it was made ready, at the commit it was made
// at (the caller compares its head with the base branch's tip).
bool unchanged_since_ready(const std::string& worktree) {
  auto folder = gitdir_of_link_file(worktree);
  if (!folder) return false;
  std::ifstream file(fs::path(*folder) / kReadyStatusName, std::ios::binary);
  // Made before the status was kept: then it was clean.
  const std::string recorded = file ? std::string{std::istreambuf_iterator<char>(file), {}} : "";
  const auto now = worktree_status(worktree);
  return now && *now == recorded;
}

// Copies the project's local files into a ready worktree, kept or refreshed, and remembers which.
Status copy_local_files(const std::string& project, const std::string& worktree,
                        const std::vector<std::string>& patterns, ExistingCopies existing_copies) {
  auto root = get_git_root(project);
  if (!root) return std::move(root).take_error();
  auto names = list_files_to_copy(*root, patterns);
  if (!names) return std::move(names).take_error();
  if (auto copied = copy_listed_files(*root, worktree, *names, existing_copies); !copied) {
    return std::move(copied).take_error();
  }
  return remember_copied_files(worktree, *names);
}

}  // namespace

std::string ready_fingerprint(const ReadyRecipe& recipe) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  mix(hash, recipe.base_branch);
  for (const auto& pattern : recipe.setup.copy_patterns) mix(hash, pattern);
  mix(hash, "\x01");
  for (const auto& folder : recipe.setup.sparse_folders) mix(hash, folder);
  mix(hash, "\x01");
  mix(hash, trim(recipe.setup.setup_command));
  return hex(hash, 16);
}

Result<std::string> ready_folder(const std::string& project) {
  auto root = get_git_root(project);
  if (!root) return root;
  return canonicalize_path(*root + "/../zarn-worktrees/.ready");
}

Result<std::vector<std::string>> list_ready_worktrees(const std::string& project,
                                                      const ReadyRecipe& recipe) {
  auto tip = commit_of(project, recipe.base_branch);
  if (!tip) return std::move(tip).take_error();
  return ready_worktrees_at(project, recipe, *tip, nullptr);
}

Result<std::string> add_ready_worktree(const std::string& project, const ReadyRecipe& recipe) {
  auto folder = ready_folder(project);
  if (!folder) return std::move(folder).take_error();
  if (auto owned = check_worktrees_folder_owner(fs::path(*folder).parent_path()); !owned) {
    return std::move(owned).take_error();
  }
  auto tip = commit_of(project, recipe.base_branch);
  if (!tip) return std::move(tip).take_error();
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return Error{error.message()};
  if (auto root = get_git_root(project)) remember_ready_pool(*root);
  // Resolved again now that it exists, so every path of the pool is spelt the same way.
  *folder = canonicalize_path(*folder);

  const std::string path = *folder + "/" + ready_fingerprint(recipe) + "-" + random_name_part() +
                           std::string(kPreparingMarker) + std::to_string(::getpid());
  // No repository lock: git keeps a worktree it is still adding from being pruned, and starts
  // must not wait for a whole checkout.
  std::vector<std::string> args{"worktree", "add", "--detach"};
  if (!recipe.setup.sparse_folders.empty()) args.emplace_back("--no-checkout");
  args.insert(args.end(), {"--end-of-options", path, *tip});
  if (auto added = run_git(project, args); !added) return std::move(added).take_error();
  Status prepared;
  if (!recipe.setup.sparse_folders.empty()) {
    prepared = check_out_sparse(path, recipe.setup.sparse_folders);
  }
  if (prepared) {
    prepared = copy_local_files(project, path, recipe.setup.copy_patterns, ExistingCopies::kKeep);
  }
  if (!prepared) {
    remove_ready_worktree(project, path);
    return std::move(prepared).take_error();
  }
  return path;
}

Result<std::string> finish_ready_worktree(const std::string& project,
                                          const std::string& preparing) {
  const size_t at = preparing.rfind(kPreparingMarker);
  if (at == std::string::npos) return preparing;
  // Files checked out in the same second as the index was written look changed to git until
  // it has read them all again; refreshed a second later, the index makes the first status
  // (the agent's, and the run's own check) as fast as in an old checkout.
  std::this_thread::sleep_until(second_after_checkout(preparing) + std::chrono::milliseconds(10));
  (void)run_git(preparing, {"update-index", "-q", "--refresh"});
  if (auto remembered = remember_ready_status(preparing); !remembered) {
    return std::move(remembered).take_error();
  }
  const std::string ready = preparing.substr(0, at);
  if (auto moved = relocate_worktree(project, preparing, ready); !moved) {
    return std::move(moved).take_error();
  }
  return ready;
}

void remove_ready_worktree(const std::string& project, const std::string& folder) {
  auto pool = ready_folder(project);
  if (!pool || !paths_equal(fs::path(folder).parent_path().string(), *pool)) return;
  std::string doomed = folder;
  if (fs::path(folder).filename().string().find(kRemovingMarker) == std::string::npos) {
    // Renamed under the lock so that a start never takes it; deleted outside it, since deleting
    // a whole checkout takes long.
    doomed = folder + std::string(kRemovingMarker) + std::to_string(::getpid());
    const auto lock = lock_repository(project);
    std::error_code error;
    fs::rename(folder, doomed, error);
    if (error) return;
  }
  std::error_code ignored;
  fs::remove_all(doomed, ignored);
  prune_worktrees(project);
}

size_t remove_unusable_ready_worktrees(const std::string& project,
                                       const std::optional<ReadyRecipe>& recipe) {
  auto folder = ready_folder(project);
  if (!folder) return 0;
  std::string fingerprint;
  std::string tip;
  if (recipe) {
    fingerprint = ready_fingerprint(*recipe);
    auto found = commit_of(project, recipe->base_branch);
    if (found) tip = *found;
  }
  size_t removed = 0;
  for (const auto& name : pool_names(*folder)) {
    const std::string path = *folder + "/" + name;
    bool unusable = false;
    if (auto pid = pid_after(name, kRemovingMarker)) {
      unusable = !process_is_alive(*pid) || *pid == ::getpid();
    } else if (auto pid = pid_after(name, kPreparingMarker)) {
      // Another process, or a refill of this one, may still be preparing it.
      unusable = !process_is_alive(*pid);
    } else {
      unusable = !recipe || !is_complete_for(name, fingerprint) || head_of(path) != tip ||
                 !unchanged_since_ready(path);
    }
    if (!unusable) continue;
    remove_ready_worktree(project, path);
    ++removed;
  }
  return removed;
}

size_t trim_ready_worktrees(const std::string& project, const ReadyRecipe& recipe, size_t count) {
  auto ready = list_ready_worktrees(project, recipe);
  if (!ready) return 0;
  size_t removed = 0;
  for (size_t index = count; index < ready->size(); ++index, ++removed) {
    remove_ready_worktree(project, (*ready)[index]);
  }
  return removed;
}

uint64_t ready_worktrees_disk_usage(const std::string& project) {
  auto folder = ready_folder(project);
  if (!folder) return 0;
  uint64_t bytes = 0;
  std::error_code error;
  // Blocks in use rather than sizes: a sparse copy takes what it holds, not what it claims.
  const auto add = [&bytes](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_blocks) * 512;
  };
  for (fs::recursive_directory_iterator it(*folder, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    add(it->path());
  }
  return bytes;
}

std::vector<std::string> refresh_ready_copies(const std::string& project, const ReadyRecipe& recipe,
                                              std::vector<std::string> ready) {
  if (ready.empty()) return ready;
  auto root = get_git_root(project);
  if (!root) return ready;
  auto names = list_files_to_copy(*root, recipe.setup.copy_patterns);
  if (!names) return ready;
  std::erase_if(ready, [&](const std::string& worktree) {
    // Under the lock, so that a start cannot take it away half-refreshed.
    const auto lock = lock_repository(project);
    std::error_code error;
    if (!fs::is_directory(worktree, error)) return true;
    if (copy_listed_files(*root, worktree, *names, ExistingCopies::kRefreshChanged) &&
        remember_copied_files(worktree, *names)) {
      return false;
    }
    remove_ready_worktree(project, worktree);
    return true;
  });
  return ready;
}

bool take_ready_worktree(const std::string& project, const ReadyRecipe& recipe,
                         const std::string& branch, const std::string& destination,
                         const std::string& tip, const std::vector<WorktreeEntry>& listing) {
  auto ready = ready_worktrees_at(project, recipe, tip, &listing);
  if (!ready) return false;
  for (const auto& candidate : *ready) {
    // Changed since it was made ready: what a card starts from is the base branch, nothing more.
    if (!unchanged_since_ready(candidate) || !relocate_worktree(project, candidate, destination)) {
      remove_ready_worktree(project, candidate);
      continue;
    }
    // The head is already the base branch's tip: creating the branch there changes no file. The
    // local files may have changed since they were copied.
    auto root = get_git_root(project);
    const auto names = copied_files(destination);
    const bool copied =
        root &&
        (names ? copy_listed_files(*root, destination, *names, ExistingCopies::kRefreshChanged).ok()
               : copy_included_files(*root, destination, recipe.setup.copy_patterns,
                                     ExistingCopies::kRefreshChanged)
                     .ok());
    if (copied && run_git(destination, {"switch", "--quiet", "-c", branch})) return true;
    (void)run_git(project, {"worktree", "remove", "--force", "--end-of-options", destination});
    (void)run_git(project, {"branch", "-D", "--end-of-options", branch});
    return false;
  }
  return false;
}

}  // namespace zarn

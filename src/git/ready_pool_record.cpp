/*
 * Keeps a list of repository top folders in one file of the data folder, each read through
 * read_record and written whole through write_record. remember_ready_pool appends a root not yet
 * listed, list_ready_worktrees_off_the_board reports the pool entries of roots no board project
 * belongs to and drops roots whose pool folder has gone, and remembered_pool_holding maps a
 * worktree path back to the root whose pool is its parent.
 */
#include "git/ready_pool_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "git/diff_listing.h"
#include "git/paths.h"
#include "git/repository.h"
#include "util/atomic_file.h"
#include "util/data_directory.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordName = "ready-pools";

std::optional<fs::path> record_path() {
  auto folder = data_directory();
  if (!folder) return std::nullopt;
  return *folder / kRecordName;
}

// The remembered roots; none when the record is missing or is not a regular file.
std::vector<std::string> read_record(const fs::path& path) {
  // O_NOFOLLOW refuses a symlink as the record, and O_NONBLOCK keeps a FIFO there from blocking
  // the open; fstat then admits only a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string contents;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) contents.append(buffer, got);
  }
  ::close(fd);
  auto roots = split_nul_fields(contents);
  // Only absolute entries are kept, so empty fields and relative paths never reach pool_of.
  std::erase_if(roots, [](const std::string& root) { return root.empty() || root.front() != '/'; });
  return roots;
}

void write_record(const fs::path& path, const std::vector<std::string>& roots) {
  std::string contents;
  for (const auto& root : roots) contents.append(root).push_back('\0');
  std::error_code ignored;
  // Errors are ignored here and the write's result is discarded, so a record that cannot be
  // written is simply not kept.
  fs::create_directories(path.parent_path(), ignored);
  (void)write_file_atomically(path, contents, Durability::kUnsynced);
}

std::string pool_of(const std::string& root) {
  // Must yield the same place ready_folder computes; a pool that exists resolves fully, so
  // comparisons below see its canonical form.
  return canonicalize_path(root + "/../zarn-worktrees/.ready");
}

}  // namespace

void remember_ready_pool(const std::string& root) {
  const auto path = record_path();
  if (!path) return;
  auto roots = read_record(*path);
  // Matched by exact spelling, so the same root written two ways is stored twice.
  if (std::find(roots.begin(), roots.end(), root) != roots.end()) return;
  roots.push_back(root);
  write_record(*path, roots);
}

std::vector<StaleWorktree> list_ready_worktrees_off_the_board(
    const std::vector<std::string>& board_projects) {
  const auto path = record_path();
  if (!path) return {};
  std::vector<std::string> board_roots;
  for (const auto& project : board_projects) {
    // A project whose root cannot be found adds nothing, so a remembered pool of its repository is
    // reported as off the board.
    if (auto root = get_git_root(project)) board_roots.push_back(*root);
  }
  const auto roots = read_record(*path);
  std::vector<std::string> kept;
  std::vector<StaleWorktree> found;
  for (const auto& root : roots) {
    std::error_code error;
    const std::string pool = pool_of(root);
    // An error while checking counts as gone, so the root is dropped from the record.
    if (!fs::is_directory(pool, error)) continue;
    kept.push_back(root);
    if (std::find(board_roots.begin(), board_roots.end(), root) != board_roots.end()) continue;
    std::vector<std::string> names;
    for (fs::directory_iterator it(pool, error), end; !error && it != end; it.increment(error)) {
      names.push_back(it->path().string());
    }
    std::sort(names.begin(), names.end());
    for (auto& name : names) found.push_back({std::move(name), std::nullopt, std::nullopt});
  }
  // Rewritten only when some root was dropped.
  if (kept.size() != roots.size()) write_record(*path, kept);
  return found;
}

std::optional<std::string> remembered_pool_holding(const std::string& path) {
  const auto record = record_path();
  if (!record) return std::nullopt;
  // For "/x/zarn-worktrees/.ready/abc" the parent is "/x/zarn-worktrees/.ready", which equals
  // pool_of("/x/repo") when that pool exists.
  const std::string parent = canonicalize_path(fs::path(path).parent_path().string());
  for (const auto& root : read_record(*record)) {
    if (paths_equal(pool_of(root), parent)) return root;
  }
  return std::nullopt;
}

}  // namespace zarn

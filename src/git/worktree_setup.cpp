#include "git/worktree_setup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <tuple>

#include "git/diff_listing.h"
#include "git/repository.h"
#include "git/runner.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace zarn {
namespace fs = std::filesystem;
namespace {

// The most candidates named to git when asking which of them the project ignores; a longer list
// asks about the whole project instead, which keeps the command line short.
constexpr size_t kCandidatesNamed = 256;

// A relative path git gave that stays inside the folder it is joined to.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  const auto [folder_end, path_at] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

Error copy_error(const std::string& relative, const std::string& reason) {
  return Error{"Could not copy " + relative + " into the new worktree: " + reason};
}

std::string system_reason() {
  return std::error_code(errno, std::generic_category()).message();
}

// Copies [from, to) of `in` to the same place in `out`.
bool copy_range(int in, int out, off_t from, off_t to) {
  char buffer[1 << 16];
  while (from < to) {
    const auto wanted = static_cast<size_t>(std::min<off_t>(to - from, sizeof buffer));
    const ssize_t got = ::pread(in, buffer, wanted, from);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;  // the file shrank meanwhile: what is there is copied
    for (ssize_t written = 0; written < got;) {
      const ssize_t put =
          ::pwrite(out, buffer + written, static_cast<size_t>(got - written), from + written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      written += put;
    }
    from += got;
  }
  return true;
}

// Copies only the source's data: holes stay holes, so a sparse file takes no more room in the
// worktree than in the project. A file system that cannot tell holes has the whole file as data.
bool copy_data(int in, int out, off_t size) {
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = at;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    if (!copy_range(in, out, data, hole)) return false;
    at = hole;
  }
  return ::ftruncate(out, size) == 0;
}

// Shares the source's blocks when the file system can (FICLONE), else copies the bytes.
Status copy_regular_file(const fs::path& source, const fs::path& target, mode_t mode,
                         const std::string& relative) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) return copy_error(relative, system_reason());
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return copy_error(relative, system_reason());
  UniqueFd out(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777));
  if (!out.valid()) return copy_error(relative, system_reason());
  if (::ioctl(out.get(), FICLONE, in.get()) == 0) return {};
  if (!copy_data(in.get(), out.get(), info.st_size)) {
    const std::string reason = system_reason();
    ::unlink(target.c_str());
    return copy_error(relative, reason);
  }
  return {};
}

// Creates the target's folders inside the worktree; refuses when one of them resolves elsewhere
// (a folder of the checkout that is a link).
Status make_parent_folders(const fs::path& worktree, const fs::path& relative,
                           const std::string& name) {
  std::error_code error;
  const fs::path parent = (worktree / relative).parent_path();
  fs::create_directories(parent, error);
  if (error) return copy_error(name, error.message());
  const fs::path resolved = fs::canonical(parent, error);
  if (error) return copy_error(name, error.message());
  if (!is_within(resolved, fs::canonical(worktree, error))) {
    return copy_error(name, "its folder leads out of the worktree");
  }
  return {};
}

// A copy made before the project's file last changed, or of another size.
bool is_outdated_copy(const struct stat& source, const struct stat& copy) {
  if (!S_ISREG(source.st_mode) || !S_ISREG(copy.st_mode)) return false;
  if (source.st_size != copy.st_size) return true;
  return std::tie(source.st_mtim.tv_sec, source.st_mtim.tv_nsec) >
         std::tie(copy.st_mtim.tv_sec, copy.st_mtim.tv_nsec);
}

Result<bool> copy_one(const fs::path& root, const fs::path& worktree, const std::string& name,
                      ExistingCopies existing_copies) {
  const fs::path relative(name);
  if (!stays_inside(relative)) return copy_error(name, "not a path inside the repository");
  const fs::path source = root / relative;
  const fs::path target = worktree / relative;
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) {
    // Listed a moment ago and deleted since: there is nothing left to bring along.
    if (errno == ENOENT) return false;
    return copy_error(name, system_reason());
  }
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    if (existing_copies == ExistingCopies::kKeep || !is_outdated_copy(info, existing)) return false;
    if (::unlink(target.c_str()) != 0) return copy_error(name, system_reason());
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    const fs::path resolved = fs::canonical(source, error);
    if (error || !is_within(resolved, root)) return false;
    if (auto folders = make_parent_folders(worktree, relative, name); !folders) {
      return std::move(folders).take_error();
    }
    const fs::path link_text = fs::read_symlink(source, error);
    if (error) return copy_error(name, error.message());
    fs::create_symlink(link_text, target, error);
    if (error) return copy_error(name, error.message());
    return true;
  }
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kLargestCopiedFile) {
    return false;
  }
  if (auto folders = make_parent_folders(worktree, relative, name); !folders) {
    return std::move(folders).take_error();
  }
  if (auto copied = copy_regular_file(source, target, info.st_mode, name); !copied) {
    return std::move(copied).take_error();
  }
  return true;
}

}  // namespace

std::vector<ArgSpec> with_worktree_setup_args(std::vector<ArgSpec> args) {
  args.push_back({"copyPatterns", ArgType::kOptionalStringList});
  args.push_back({"sparseFolders", ArgType::kOptionalStringList});
  args.push_back({"setupCommand", ArgType::kOptionalString});
  args.push_back({"readyWorktrees", ArgType::kOptionalUint32});
  return args;
}

WorktreeSetup worktree_setup_from(const CommandArgs& args) {
  WorktreeSetup setup{
      .copy_patterns = args.optional_string_list("copyPatterns").value_or(default_copy_patterns()),
      .sparse_folders =
          args.optional_string_list("sparseFolders").value_or(std::vector<std::string>{}),
      .setup_command = args.optional_string("setupCommand").value_or(""),
  };
  if (auto count = args.optional_uint32("readyWorktrees")) {
    setup.ready_worktrees = std::min(*count, kMostReadyWorktrees);
  }
  return setup;
}

const std::vector<std::string>& default_copy_patterns() {
  static const std::vector<std::string> patterns{".env", ".env.*", "*.local"};
  return patterns;
}

Result<std::vector<std::string>> list_files_to_copy(const std::string& repository_root,
                                                    const std::vector<std::string>& patterns) {
  std::vector<std::string> args{"ls-files", "-z", "--others", "--ignored"};
  for (const auto& pattern : patterns) {
    if (!trim(pattern).empty()) args.push_back("--exclude=" + pattern);
  }
  const fs::path include_file = fs::path(repository_root) / ".worktreeinclude";
  std::error_code error;
  if (fs::is_regular_file(include_file, error)) {
    args.push_back("--exclude-from=" + include_file.string());
  }
  if (args.size() == 4) return std::vector<std::string>{};
  // Raw bytes: a file name that is not UTF-8 must reach the disk as it is.
  const Error listing_failed{"Could not list the local files of " + repository_root +
                             " to copy into the new worktree"};
  auto matching = run_git_raw(repository_root, args);
  if (!matching) return listing_failed;
  std::vector<std::string> candidates = split_nul_fields(*matching);
  if (candidates.empty()) return candidates;
  // Only what the project itself ignores: an untracked file the user has not ignored is work in
  // progress of the main checkout, not a local setting. Wholly ignored folders come as one entry
  // ("node_modules/"), so the listing stays short however much they hold. A few candidates are
  // named, so that git walks only the folders leading to them; the names are taken literally.
  std::vector<std::string> ignored_args{"ls-files",           "-z",         "--others", "--ignored",
                                        "--exclude-standard", "--directory"};
  if (candidates.size() <= kCandidatesNamed) {
    ignored_args.insert(ignored_args.begin(), "--literal-pathspecs");
    ignored_args.emplace_back("--");
    ignored_args.insert(ignored_args.end(), candidates.begin(), candidates.end());
  }
  auto ignored = run_git_raw(repository_root, ignored_args);
  if (!ignored) return listing_failed;
  const std::vector<std::string> ignored_entries = split_nul_fields(*ignored);
  const std::set<std::string, std::less<>> ignored_set(ignored_entries.begin(),
                                                       ignored_entries.end());
  const auto is_ignored = [&ignored_set](const std::string& name) {
    if (ignored_set.contains(name)) return true;
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (ignored_set.contains(std::string_view(name).substr(0, slash + 1))) return true;
    }
    return false;
  };
  std::erase_if(candidates, [&](const std::string& name) { return !is_ignored(name); });
  return candidates;
}

Result<size_t> copy_included_files(const std::string& repository_root, const std::string& worktree,
                                   const std::vector<std::string>& patterns,
                                   ExistingCopies existing_copies) {
  auto names = list_files_to_copy(repository_root, patterns);
  if (!names) return std::move(names).take_error();
  return copy_listed_files(repository_root, worktree, *names, existing_copies);
}

Result<size_t> copy_listed_files(const std::string& repository_root, const std::string& worktree,
                                 const std::vector<std::string>& names,
                                 ExistingCopies existing_copies) {
  std::error_code error;
  const fs::path root = fs::canonical(repository_root, error);
  if (error) return Error{"Could not read " + repository_root + ": " + error.message()};
  size_t copied = 0;
  for (const auto& name : names) {
    auto one = copy_one(root, worktree, name, existing_copies);
    if (!one) return std::move(one).take_error();
    if (*one) ++copied;
  }
  return copied;
}

Status check_out_sparse(const std::string& worktree, const std::vector<std::string>& folders) {
  std::vector<std::string> args{"sparse-checkout", "set", "--cone", "--end-of-options"};
  for (const auto& folder : folders) {
    const std::string_view name = trim(folder);
    if (name.empty()) continue;
    if (!stays_inside(fs::path(std::string(name)).lexically_normal())) {
      return Error{"Not a folder of the repository: " + std::string(name)};
    }
    args.emplace_back(name);
  }
  if (auto set = run_git(worktree, args); !set) return std::move(set).take_error();
  if (auto checked_out = run_git(worktree, {"read-tree", "-mu", "HEAD"}); !checked_out) {
    return std::move(checked_out).take_error();
  }
  return {};
}

Status prepare_worktree_files(const std::string& repository_root, const std::string& worktree,
                              const WorktreeSetup& setup,
                              const std::vector<std::string>& local_files) {
  if (!setup.sparse_folders.empty()) {
    if (auto sparse = check_out_sparse(worktree, setup.sparse_folders); !sparse) return sparse;
  }
  auto copied = copy_listed_files(repository_root, worktree, local_files, ExistingCopies::kKeep);
  if (!copied) return std::move(copied).take_error();
  return {};
}

}  // namespace zarn

/*
 * Decides what a recovery copy's tar archive holds, then writes or unpacks it. rebuildable_folders
 * gathers the dependency and build folders the given paths run through and asks git check-ignore
 * about all of them in one run, keeping those a project .gitignore ignores. plan_archive drops
 * every path below one of them, counting it under that folder, and sums the sizes of the rest with
 * lstat. check_archive_room weighs that plan against free_bytes_at, create_tar writes exactly the
 * planned list, and files_below supplies the paths of a folder that is no worktree.
 */
#include "git/file_archive.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/directory_listing.h"
#include "git/tool_run.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;

// Every folder the path runs through ("web/", "web/node_modules/"); a path's last component is
// the file itself, so a file named "build" is no folder.
std::vector<std::string> folders_of(const std::string& relative_path) {
  const auto components = split(relative_path, '/');
  std::vector<std::string> folders;
  std::string prefix;
  // Written as i + 1 < size, so the loop stops before the last component and an empty split cannot
  // wrap around: "web/node_modules/a.js" gives "web/" and "web/node_modules/", while a bare
  // "build" gives nothing.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    prefix += components[i] + "/";
    folders.push_back(prefix);
  }
  return folders;
}

std::string last_component(const std::string& folder) {
  // Expects the "/" that folders_of leaves at the end: "web/node_modules/" loses it and yields
  // "node_modules".
  return fs::path(folder.substr(0, folder.size() - 1)).filename().string();
}

std::string mebibytes(uint64_t bytes) {
  // Rounds up, so any nonzero size shows as at least 1: 1 byte gives "1", exactly 1 MiB gives "1",
  // and one byte more gives "2".
  return std::to_string((bytes + kMiB - 1) / kMiB);
}

}  // namespace

Result<std::set<std::string>> rebuildable_folders(const std::string& root,
                                                  const std::vector<std::string>& relative_paths,
                                                  const std::vector<std::string>& git_location) {
  std::set<std::string> candidates;
  for (const auto& path : relative_paths) {
    for (const auto& folder : folders_of(path)) {
      if (is_skipped_directory(last_component(folder))) candidates.insert(folder);
    }
  }
  std::set<std::string> rebuildable;
  if (candidates.empty()) return rebuildable;
  std::string input;
  for (const auto& folder : candidates) {
    input += folder.substr(0, folder.size() - 1);  // without "/", so git looks at the folder
    input.push_back('\0');
  }
  // Verbose, to learn which file ignores each folder: only the project's .gitignore files count,
  // not the user's own excludes, which a restore elsewhere would not know.
  std::vector<std::string> args = git_location;
  args.insert(args.end(), {"check-ignore", "--no-index", "--verbose", "-z", "--stdin"});
  auto checked = run_tool({"git", args, root, {}, std::move(input), {1}});
  if (!checked) return std::move(checked).take_error();
  // With --verbose and -z, git prints four NUL-ended fields per matched path: source, line number,
  // pattern, path. The loop takes only whole records, so the empty field after the last NUL is
  // dropped.
  const auto fields = split(*checked, '\0');
  for (size_t i = 0; i + 3 < fields.size(); i += 4) {
    const std::string& source = fields[i];
    const std::string& pattern = fields[i + 2];
    // A relative source named .gitignore is a project file; a source with any other name, or an
    // absolute path such as a global excludes file, does not count.
    const bool from_project =
        !source.empty() && source.front() != '/' && fs::path(source).filename() == ".gitignore";
    // A pattern starting with "!" matched the folder only to re-include it, so that folder stays
    // in. The path gets its "/" back to match the form plan_archive looks up.
    if (from_project && !pattern.starts_with("!")) rebuildable.insert(fields[i + 3] + "/");
  }
  return rebuildable;
}

ArchivePlan plan_archive(const std::string& root, const std::vector<std::string>& relative_paths,
                         const std::set<std::string>& skipped) {
  ArchivePlan plan;
  for (const auto& path : relative_paths) {
    const auto folders = folders_of(path);
    // folders_of runs outermost first, so a file in "web/node_modules/x/build/" is counted under
    // "web/node_modules/" when both folders are skipped.
    const auto left_out = std::find_if(folders.begin(), folders.end(),
                                       [&](const auto& folder) { return skipped.count(folder); });
    if (left_out != folders.end()) {
      ++plan.skipped_folders[*left_out];
      continue;
    }
    struct stat info;
    // lstat, so a link is measured as itself and never followed; a path it cannot read, whether
    // vanished or not, is dropped from the plan.
    if (::lstat((root + "/" + path).c_str(), &info) != 0) continue;
    // Only regular files add bytes; links and other entries still go into files further down.
    if (S_ISREG(info.st_mode)) {
      const auto size = static_cast<uint64_t>(info.st_size);
      plan.bytes += size;
      // st_blocks counts 512-byte units: a 1 GiB sparse file with 4 KiB written adds 1 GiB to
      // bytes but only about 4 KiB here.
      plan.stored_bytes += static_cast<uint64_t>(info.st_blocks) * 512;
      if (size > plan.largest_bytes) {
        plan.largest = path;
        plan.largest_bytes = size;
      }
    }
    plan.files.push_back(path);
  }
  return plan;
}

Status check_archive_room(const ArchivePlan& plan, uint64_t free_bytes, uint64_t cap) {
  // The cap is tested against apparent size, the disk against blocks taken. 260 MiB against a 200
  // MiB cap needs 260 + 256 MiB free, so 1000 MiB free passes and 300 MiB free is refused.
  if (plan.bytes <= cap || free_bytes >= plan.stored_bytes + kArchiveDiskReserve) return {};
  const std::string room =
      ", and the disk that keeps recovery copies has only " + mebibytes(free_bytes) + " MiB free";
  // A single file past the cap is named; otherwise only the sum is given, as with 150 + 100 MiB,
  // which gets the "together" message.
  if (plan.largest_bytes > cap) {
    return Error{plan.largest + " is larger than " + mebibytes(cap) + " MiB (" +
                 mebibytes(plan.largest_bytes) + " MiB)" + room};
  }
  return Error{"the files to keep are larger than " + mebibytes(cap) + " MiB together (" +
               mebibytes(plan.bytes) + " MiB)" + room};
}

Result<uint64_t> free_bytes_at(const std::string& folder) {
  struct statvfs disk;
  if (::statvfs(folder.c_str(), &disk) != 0) {
    return Error{"Cannot read the free space of " + folder + ": " + std::strerror(errno)};
  }
  return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
}

Result<std::vector<std::string>> files_below(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error);
  if (error) return Error{"Cannot read " + folder + ": " + error.message()};
  // A failed step leaves `error` set and the walk at its end.
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const auto relative = walk->path().lexically_relative(folder).string();
    // Only a ".git" directly in `folder` is passed over: a directory of that name is not entered,
    // and a file or link of that name is just left out.
    if (walk.depth() == 0 && walk->path().filename() == ".git") {
      if (walk->is_directory(error) && !walk->is_symlink(error)) walk.disable_recursion_pending();
      continue;
    }
    // symlink_status, so a link to a folder is listed as a link rather than entered. Folders
    // themselves are never listed, so an empty folder leaves no entry.
    const auto status = walk->symlink_status(error);
    if (error) return Error{"Cannot read " + walk->path().string() + ": " + error.message()};
    if (fs::is_directory(status)) continue;
    files.push_back(relative);
  }
  if (error) return Error{"Cannot read " + folder + ": " + error.message()};
  return files;
}

Status create_tar(const std::string& root, const std::vector<std::string>& files,
                  const std::string& archive) {
  std::string list;
  for (const auto& file : files) {
    list += file;
    list.push_back('\0');
  }
  // Names are read exactly as listed (one starting with "-" is no option) and folders are not
  // entered: the plan already chose every file.
  auto created = run_tool({"tar",
                           {"--create", "--file=" + archive, "--sparse", "--null",
                            "--verbatim-files-from", "--no-recursion", "--files-from=-"},
                           root,
                           {},
                           std::move(list),
                           {1}});
  if (!created) return std::move(created).take_error();
  return {};
}

Status extract_tar(const std::string& archive, const std::string& folder) {
  // Files get the user's umask, as files they made would, even where tar would keep the archive's
  // modes (run as root).
  auto extracted =
      run_tool({"tar",
                {"--extract", "--file=" + archive, "--no-same-owner", "--no-same-permissions"},
                folder,
                {},
                {},
                {}});
  if (!extracted) return std::move(extracted).take_error();
  return {};
}

}  // namespace zarn

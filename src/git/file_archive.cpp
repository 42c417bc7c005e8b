#include "git/file_archive.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "files/directory_listing.h"
#include "git/tool_run.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The generated folder a path runs through ("web/node_modules/"), or "" when none: only folder
// components count, so a file named "build" is kept.
std::string skipped_folder_of(const std::string& relative_path) {
  const auto components = split(relative_path, '/');
  std::string prefix;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    prefix += components[i] + "/";
    if (is_skipped_directory(components[i])) return prefix;
  }
  return "";
}

}  // namespace

ArchivePlan plan_archive(const std::string& root, const std::vector<std::string>& relative_paths,
                         uint64_t cap) {
  ArchivePlan plan;
  for (const auto& path : relative_paths) {
    if (const auto folder = skipped_folder_of(path); !folder.empty()) {
      ++plan.skipped_folders[folder];
      continue;
    }
    struct stat info;
    if (::lstat((root + "/" + path).c_str(), &info) != 0) continue;
    const uint64_t size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    if (plan.bytes + size > cap) {
      plan.over_cap.push_back(path);
      continue;
    }
    plan.bytes += size;
    plan.files.push_back(path);
  }
  return plan;
}

Result<std::vector<std::string>> files_below(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error);
  if (error) return Error{"Cannot read " + folder + ": " + error.message()};
  // A failed step leaves `error` set and the walk at its end.
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const auto relative = walk->path().lexically_relative(folder).string();
    if (walk.depth() == 0 && walk->path().filename() == ".git") {
      if (walk->is_directory(error) && !walk->is_symlink(error)) walk.disable_recursion_pending();
      continue;
    }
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
                           {"--create", "--file=" + archive, "--null", "--verbatim-files-from",
                            "--no-recursion", "--files-from=-"},
                           root,
                           {},
                           std::move(list),
                           {1}});
  if (!created) return std::move(created).take_error();
  return {};
}

Status extract_tar(const std::string& archive, const std::string& folder) {
  auto extracted =
      run_tool({"tar", {"--extract", "--file=" + archive, "--no-same-owner"}, folder, {}, {}, {}});
  if (!extracted) return std::move(extracted).take_error();
  return {};
}

}  // namespace zarn

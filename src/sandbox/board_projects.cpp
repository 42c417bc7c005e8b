/*
 * Turns the board file's project paths into folders a confined run must be kept from.
 * board_projects reads the file, gathers every absolute "projectPath" value, also from JSON text
 * stored in top-level string values, and keeps the result in one cache guarded by a mutex.
 * other_project_folders drops the run's own project and anything sharing its repository, and pairs
 * each remaining project with the worktrees folder beside its repository top.
 */
#include "sandbox/board_projects.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/json.h"

namespace zarn {
namespace fs = std::filesystem;
namespace {

// Only absolute paths are kept; a "projectPath" that is not a string is searched like any other
// value.
void collect_project_paths(const Json& value, std::set<std::string>& paths) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (key == "projectPath" && item.is_string()) {
        const std::string path = item.get<std::string>();
        if (!path.empty() && path.front() == '/') paths.insert(path);
      } else {
        collect_project_paths(item, paths);
      }
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collect_project_paths(item, paths);
  }
}

// The board keeps its state as a JSON text inside the store in some versions; both are read.
void collect_from_text(const std::string& text, std::set<std::string>& paths) {
  // Parsing without exceptions: text that is no JSON yields nothing rather than an error.
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return;
  collect_project_paths(parsed, paths);
  if (parsed.is_object()) {
    for (const auto& [key, item] : parsed.items()) {
      // Each top-level string is tried as JSON text in turn; plain strings parse as discarded and
      // add nothing.
      if (item.is_string()) collect_from_text(item.get<std::string>(), paths);
    }
  }
}

// The top of the repository holding `folder`: the nearest folder up with a ".git" entry.
std::string repository_top(const std::string& folder) {
  std::error_code error;
  // A ".git" file as well as a folder counts. The walk stops before the root, and with none found
  // the folder itself is answered: "/w/app/src" gives "/w/app" when "/w/app/.git" exists.
  for (fs::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (fs::exists(at / ".git", error)) return at.string();
  }
  return folder;
}

struct Cached {
  std::string file;
  off_t size = -1;
  timespec modified{};
  std::set<std::string> paths;
};

std::mutex cache_mutex;  // guards cache
Cached cache;

std::set<std::string> board_projects(const std::string& data_dir) {
  const std::string file = data_dir + "/zarn-board.json";
  struct stat info {};
  // An empty data folder or a missing file answers nothing and leaves the cache as it was.
  if (data_dir.empty() || ::stat(file.c_str(), &info) != 0) return {};
  std::lock_guard lock(cache_mutex);
  if (cache.file == file && cache.size == info.st_size &&
      cache.modified.tv_sec == info.st_mtim.tv_sec &&
      cache.modified.tv_nsec == info.st_mtim.tv_nsec) {
    return cache.paths;
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::set<std::string> paths;
  collect_from_text(text.str(), paths);
  // Only the latest file's paths are kept; callers get their own copy of the set.
  cache = Cached{file, info.st_size, info.st_mtim, paths};
  return paths;
}

bool is_within(const std::string& path, const std::string& folder) {
  // The added "/" keeps "/w/app2" from counting as within "/w/app".
  return path == folder || path.starts_with(folder.back() == '/' ? folder : folder + "/");
}

}  // namespace

std::vector<std::string> other_project_folders(const std::string& data_dir,
                                               const std::string& own_project) {
  const std::string own_top = repository_top(own_project);
  std::vector<std::string> folders;
  for (const auto& project : board_projects(data_dir)) {
    // Skips a project that holds the run's own project or lies within its repository.
    if (is_within(own_project, project) || is_within(project, own_top)) continue;
    const std::string top = repository_top(project);
    if (top == own_top) continue;
    folders.push_back(project);
    // Two entries per project: for "/w/api/svc" with top "/w/api" these are "/w/api/svc" and
    // "/w/zarn-worktrees".
    folders.push_back((fs::path(top).parent_path() / "zarn-worktrees").string());
  }
  return folders;
}

}  // namespace zarn

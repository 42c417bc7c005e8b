/*
 * Turns user-given paths into canonical absolute ones where the filesystem allows, compares paths
 * by their components, and expresses a project folder relative to its repository root. resolve
 * uses the error-code form of std::filesystem::canonical, so a missing path yields nothing instead
 * of throwing, and callers fall back to the path as given.
 */
#include "git/paths.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> resolve(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// Components without empty pieces, so "a/b/", "a//b" and "a/b" compare equal, while a leading
// "/" still tells an absolute path from a relative one.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

}  // namespace

std::string canonicalize_path(const std::string& path) {
  if (auto resolved = resolve(path)) return decode_utf8_lossy(resolved->string());
  const fs::path as_given(path);
  fs::path trimmed = as_given;
  // A trailing separator leaves an empty filename; dropping it lets "/tmp/missing/" resolve its
  // existing parent exactly as "/tmp/missing" would.
  if (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  if (trimmed.has_parent_path() && trimmed.has_filename()) {
    if (auto parent = resolve(trimmed.parent_path())) {
      return decode_utf8_lossy((*parent / trimmed.filename()).string());
    }
  }
  return path;
}

bool paths_equal(const std::string& a, const std::string& b) {
  if (components(a) == components(b)) return true;
  auto resolved_a = resolve(a);
  auto resolved_b = resolve(b);
  if (!resolved_a || !resolved_b) return false;
  return components(*resolved_a) == components(*resolved_b);
}

Result<std::string> project_path_within_git_root(const std::string& git_root,
                                                 const std::string& project_path) {
  const std::string root = canonicalize_path(git_root);
  const std::string project = canonicalize_path(project_path);
  // A project at the root itself answers the empty string, and comparing against root + "/" keeps
  // "/repo2" from counting as inside "/repo".
  if (root == project) return std::string();
  if (starts_with(project, root + "/")) return project.substr(root.size() + 1);
  return Error{"Project path " + project + " is not inside git repository root " + root};
}

}  // namespace zarn

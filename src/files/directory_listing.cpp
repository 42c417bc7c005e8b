/*
 * Lists one level of a folder for display. Entries are read with readdir; hidden names and the
 * skipped folder names are dropped, and each entry is typed without following links. The result is
 * sorted folders first, then by Unicode lower-cased name. Any read error aborts the whole listing.
 * is_skipped_directory exposes the same name table to other callers.
 */
#include "files/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/text.h"

namespace zarn {
namespace {

// Generated output and card worktrees: listing them would bury the project under copies of itself.
constexpr std::string_view kSkippedDirectories[] = {
    "dist", "build", "target", "__pycache__", "node_modules", "zarn-worktrees", "oskel-worktrees",
};

// Lets unique_ptr close the directory stream on every return, including the error returns inside
// the loop.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Unicode lower case, so that "Éclair" and "éclair" sort together as "B.txt" and "b.txt" do.
std::string lower_case(const std::string& utf8_text) {
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(utf8_text.data(), static_cast<gssize>(utf8_text.size())), &g_free);
  // If GLib gives back null, the original text serves as the sort key.
  return lowered ? std::string(lowered.get()) : utf8_text;
}

// The entry's own type, without following a symbolic link.
Result<bool> entry_is_directory(DIR* directory, const dirent& entry) {
  // Uses d_type when the file system fills it in; otherwise fstatat relative to the open directory
  // with AT_SYMLINK_NOFOLLOW, so a link to a folder counts as a non-folder.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info;
  if (::fstatat(::dirfd(directory), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error{std::strerror(errno)};
  }
  return S_ISDIR(info.st_mode);
}

}  // namespace

bool is_skipped_directory(std::string_view name) {
  return std::find(std::begin(kSkippedDirectories), std::end(kSkippedDirectories), name) !=
         std::end(kSkippedDirectories);
}

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  // Trimmed once so that stat, opendir and the joined entry paths all use the same text.
  const std::string folder(trim(path));
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Error{"Path is not a directory"};
  }
  std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
  if (!directory) return Error{std::strerror(errno)};

  // Avoids a doubled slash: "/" gives "/name" and "/tmp" gives "/tmp/name".
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  std::vector<DirEntry> entries;
  while (true) {
    // readdir returns null both at the end and on error; clearing errno first is what tells the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return Error{std::strerror(errno)};
      break;
    }
    const std::string_view raw_name = entry->d_name;
    // Also drops the "." and ".." entries.
    if (raw_name.starts_with('.')) continue;
    auto is_directory = entry_is_directory(directory.get(), *entry);
    if (!is_directory) return std::move(is_directory).take_error();
    // Only folders are checked against the table, so a file named build stays.
    if (*is_directory && is_skipped_directory(raw_name)) continue;
    entries.push_back(
        {decode_utf8_lossy(raw_name), decode_utf8_lossy(prefix + entry->d_name), *is_directory});
  }

  // readdir's order means nothing to a person: folders first, then names ignoring case.
  std::vector<std::pair<std::string, DirEntry>> keyed;
  keyed.reserve(entries.size());
  // Each key is computed once per entry rather than in every comparison.
  for (auto& entry : entries) keyed.emplace_back(lower_case(entry.name), std::move(entry));
  // stable_sort keeps readdir order among equal keys, as for B.txt and b.txt, which both have the
  // key b.txt.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, entry] : keyed) sorted.push_back(std::move(entry));
  return sorted;
}

}  // namespace zarn

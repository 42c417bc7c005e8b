#include "git/empty_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zarn {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error unreadable(const std::string& path) {
  return Error{"Cannot read " + path + ": " + std::strerror(errno)};
}

struct FolderEntries {
  bool empty = true;
  std::vector<std::string> folders;  // sub-folders, not links to folders
};

// Reads the folder through a copy of its descriptor, so `folder` stays open for what follows.
Result<FolderEntries> read_entries(int folder, const std::string& path) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return unreadable(path);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return unreadable(path);
  }
  FolderEntries entries;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.empty = false;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      is_folder = ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(info.st_mode);
    }
    if (is_folder && name != ".git") entries.folders.push_back(name);
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(listing);
  errno = read_error;
  if (read_error != 0) return unreadable(path);
  return entries;
}

// Every step goes through the descriptor of the folder above, opened without following links,
// and names read from a folder hold no "/": whatever the names say, nothing outside the worktree
// is touched. A folder swapped for a link meanwhile is skipped, not followed.
Status mark_empty_folders(int folder, const std::string& path) {
  auto entries = read_entries(folder, path);
  if (!entries) return std::move(entries).take_error();
  for (const auto& name : entries->folders) {
    FileDescriptor below(::openat(folder, name.c_str(), kFolderFlags));
    // As before with find: a folder that cannot be entered (no permission, swapped for a link or
    // a file meanwhile) is passed over rather than failing the commit it is part of.
    if (below.get() < 0) continue;
    if (auto marked = mark_empty_folders(below.get(), path + "/" + name); !marked) return marked;
  }
  if (!entries->empty) return {};
  FileDescriptor marker(
      ::openat(folder, ".gitkeep", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (marker.get() < 0) {
    return Error{"Cannot create " + path + "/.gitkeep: " + std::strerror(errno)};
  }
  return {};
}

}  // namespace

Status materialize_empty_directories(const CardWorktree& worktree) {
  FileDescriptor top(::open(worktree.path().c_str(), kFolderFlags));
  if (top.get() < 0) return {};
  return mark_empty_folders(top.get(), worktree.path());
}

}  // namespace zarn

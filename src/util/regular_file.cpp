/*
 * Opens the path without blocking and without following a final symbolic link, checks the open
 * descriptor with fstat, and only then reads it to end of file. A missing file is success with an
 * empty optional. Every other outcome is one Error, built by `refused` for a wrong kind of entry
 * or by `failed_to_read` from the current errno.
 */
#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/unique_fd.h"

namespace zarn {
namespace {

// Reads errno at the moment it is called, so it must come straight after the call that failed.
std::string failed_to_read(const std::filesystem::path& path) {
  return "Failed to read " + path.string() + ": " + std::strerror(errno);
}

// What stands at the path instead of a regular file, as said after its name.
std::string_view wrong_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISLNK(mode)) return "is a symbolic link, not a file";
  return "is not a regular file";
}

}  // namespace

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::string_view what) {
  const auto refused = [&](mode_t mode) {
    return Error{std::string(what) + " " + path.string() + " " + std::string(wrong_kind(mode))};
  };
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    // Only a missing name counts as absent. A dangling symbolic link fails with ELOOP instead and
    // is refused, not reported missing.
    if (errno == ENOENT) return std::optional<std::string>();
    // O_NOFOLLOW fails with ELOOP on a link; the link itself says what it is.
    struct stat link {};
    // ELOOP can also come from links in the folders above; lstat confirms that the final name
    // itself is the link before it is blamed.
    if (errno == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return refused(link.st_mode);
    }
    return Error{failed_to_read(path)};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error{failed_to_read(path)};
  if (!S_ISREG(info.st_mode)) return refused(info.st_mode);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{failed_to_read(path)};
    }
    // End of file. An empty file gives an empty string, not nullopt.
    if (count == 0) return std::optional<std::string>(std::move(text));
    text.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace zarn

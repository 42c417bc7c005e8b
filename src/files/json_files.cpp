#include "files/json_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "core/json_nesting.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

std::string system_error() {
  return std::strerror(errno);
}

std::string not_a_regular_file(const std::string& path) {
  return "Not a regular file: " + path;
}

Result<std::string> read_all(int fd) {
  std::string contents;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return contents;
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{system_error()};
    }
    contents.append(buffer, static_cast<size_t>(count));
  }
}

Status write_all(int fd, const std::string& contents) {
  size_t written = 0;
  while (written < contents.size()) {
    const ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{system_error()};
    }
    written += static_cast<size_t>(count);
  }
  return {};
}

// Where the new contents must land: the target of a symbolic link, so that replacing the file
// does not replace the link; otherwise the path itself.
std::string replacement_target(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : path;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new, empty file beside the target that nobody else can have opened: O_EXCL on a random name.
Result<std::pair<UniqueFd, std::string>> create_temporary_beside(const std::string& target,
                                                                 mode_t mode) {
  std::random_device random;
  const std::string stem = target + ".tmp-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = stem + std::to_string(random());
    UniqueFd fd(
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.valid()) return std::pair{std::move(fd), candidate};
    if (errno != EEXIST) return Error{system_error()};
  }
  return Error{std::strerror(EEXIST)};
}

Status replace_file(const std::string& path, const std::string& contents) {
  const std::string target = replacement_target(path);
  struct stat existing;
  const bool replacing = ::stat(target.c_str(), &existing) == 0;
  // A new file gets the usual 0666 less the umask, as a plain create would.
  const mode_t mode = replacing ? (existing.st_mode & 07777) : 0666;

  auto temporary = create_temporary_beside(target, mode);
  if (!temporary) return std::move(temporary).take_error();
  auto& [fd, temporary_path] = *temporary;
  auto discard = [&](std::string reason) -> Status {
    ::unlink(temporary_path.c_str());
    return Error{std::move(reason)};
  };
  if (replacing && ::fchmod(fd.get(), mode) != 0) return discard(system_error());
  if (auto written = write_all(fd.get(), contents); !written) return discard(written.error());
  if (::fsync(fd.get()) != 0) return discard(system_error());
  if (::close(fd.release()) != 0) return discard(system_error());
  if (::rename(temporary_path.c_str(), target.c_str()) != 0) return discard(system_error());

  // Makes the rename itself durable; the new contents are already complete either way.
  UniqueFd folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

}  // namespace

bool is_json_path(const std::string& path) {
  constexpr std::string_view kSuffix = ".json";
  if (path.size() < kSuffix.size()) return false;
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = path[path.size() - kSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

Result<std::string> read_text_file(const std::string& path) {
  if (!is_json_path(path)) return Error{"Imports must be .json files."};
  const std::string failure = "Failed to read " + path + ": ";
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer; the
  // type is then checked on what was opened, not on a path that may have changed since.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return Error{failure + system_error()};
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return Error{failure + system_error()};
  if (!S_ISREG(info.st_mode)) return Error{not_a_regular_file(path)};
  auto contents = read_all(fd.get());
  if (!contents) return Error{failure + contents.error()};
  if (!is_valid_utf8(*contents)) return Error{failure + "the contents are not valid UTF-8"};
  // The page parses what it imports; a file deeper than any door lets through is refused here.
  if (!check_json_nesting(*contents)) {
    return Error{failure + "the contents are " + std::string(kNestedTooDeeplyReason)};
  }
  return contents;
}

Status write_text_file(const std::string& path, const std::string& contents) {
  if (!is_json_path(path)) return Error{"Exports must use a .json path."};
  // The file is replaced, never written through: a FIFO or a device in its place is refused
  // rather than swapped for a plain file.
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return Error{not_a_regular_file(path)};
  }
  if (auto replaced = replace_file(path, contents); !replaced) {
    return Error{"Failed to write " + path + ": " + replaced.error()};
  }
  return {};
}

}  // namespace zarn

#include "platform/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "util/unique_fd.h"

namespace zarn {
namespace {

std::string system_error_text() {
  return std::strerror(errno);
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_valid_store_name(std::string_view name) {
  if (name.size() < 6 || name.size() > 128 || name.front() == '.') return false;
  if (!name.ends_with(".json")) return false;
  for (char c : name) {
    if (!is_ascii_letter_or_digit(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// The temporary name write_file_atomically gives a store file: "." + name + "." + six letters or
// digits from mkostemp.
constexpr size_t kTemporarySuffixLength = 7;

bool is_temporary_store_file_name(std::string_view name) {
  if (name.size() < 1 + kTemporarySuffixLength || name.front() != '.') return false;
  const auto suffix = name.substr(name.size() - kTemporarySuffixLength);
  if (suffix.front() != '.') return false;
  for (char c : suffix.substr(1)) {
    if (!is_ascii_letter_or_digit(c)) return false;
  }
  return is_valid_store_name(name.substr(1, name.size() - 1 - kTemporarySuffixLength));
}

// What stands where a store file should be, when it is not a regular file.
std::optional<std::string> wrong_kind_of_file(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return "is a folder, not a file";
  return "is not a regular file";
}

// The text of a store file, or nothing when there is no such file.
Result<std::optional<std::string>> read_store_text(const std::filesystem::path& path) {
  // Non-blocking, so that a named pipe in the file's place cannot hang the open.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error{"Failed to read " + path.string() + ": " + system_error_text()};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return Error{"Failed to read " + path.string() + ": " + system_error_text()};
  }
  if (auto wrong = wrong_kind_of_file(info.st_mode)) {
    return Error{"The store file " + path.string() + " " + *wrong};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{"Failed to read " + path.string() + ": " + system_error_text()};
    }
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  return std::optional<std::string>(std::move(text));
}

Status write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error{system_error_text()};
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  const auto folder = path.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) {
    return Error{"Failed to save " + path.string() + ": " + system_error_text()};
  }
  auto fail = [&](std::string reason) -> Status {
    ::unlink(temporary.c_str());
    return Error{"Failed to save " + path.string() + ": " + reason};
  };
  // Held until the rename, so that remove_interrupted_writes leaves a write in progress alone.
  if (::flock(file.get(), LOCK_EX) != 0) return fail(system_error_text());
  if (::fchmod(file.get(), 0600) != 0) return fail(system_error_text());
  if (auto written = write_all(file.get(), contents); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(system_error_text());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(system_error_text());
  file.reset();
  // The rename is durable only once the folder itself reaches the disk.
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

int remove_interrupted_writes(const std::filesystem::path& directory) {
  // glibc opens the listing close-on-exec.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return 0;
  const int folder = ::dirfd(listing.get());
  int removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_temporary_store_file_name(entry->d_name)) continue;
    UniqueFd leftover(
        ::openat(folder, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!leftover.valid() || ::fstat(leftover.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a write in progress
    if (::unlinkat(folder, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

StoreFiles::StoreFiles(std::filesystem::path directory) : directory_(std::move(directory)) {
  remove_interrupted_writes(directory_);
}

Result<Json*> StoreFiles::open_locked(const std::string& name) {
  if (!is_valid_store_name(name)) {
    return Error{"Invalid store name \"" + name + "\": expected a plain file name ending in .json"};
  }
  if (auto open = stores_.find(name); open != stores_.end()) return &open->second;

  // A folder that cannot be made now could not take a save later either: better refused at the
  // first read than an empty board that no change can ever be saved from.
  std::error_code folder_error;
  std::filesystem::create_directories(directory_, folder_error);
  if (folder_error) {
    return Error{"Cannot create the data folder " + directory_.string() + ": " +
                 folder_error.message()};
  }
  const auto path = directory_ / name;
  auto text = read_store_text(path);
  if (!text) return std::move(text).take_error();
  Json entries = Json::object();
  if (*text && !(*text)->empty()) {
    entries = Json::parse(**text, nullptr, false);
    if (entries.is_discarded() || !entries.is_object()) {
      return Error{"The store file " + path.string() + " does not hold a JSON object"};
    }
  }
  return &stores_.emplace(name, std::move(entries)).first->second;
}

Result<Json> StoreFiles::load(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto entries = open_locked(name);
  if (!entries) return std::move(entries).take_error();
  return **entries;
}

Result<Json> StoreFiles::get(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto entries = open_locked(name);
  if (!entries) return std::move(entries).take_error();
  const Json& object = **entries;
  if (!object.contains(key)) return Json(nullptr);
  return object.at(key);
}

Status StoreFiles::set(const std::string& name, const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  auto entries = open_locked(name);
  if (!entries) return std::move(entries).take_error();
  (**entries)[key] = std::move(value);
  return {};
}

Status StoreFiles::remove(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto entries = open_locked(name);
  if (!entries) return std::move(entries).take_error();
  (*entries)->erase(key);
  return {};
}

Status StoreFiles::save(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto entries = open_locked(name);
  if (!entries) return std::move(entries).take_error();
  const std::string text = (*entries)->dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  return write_file_atomically(directory_ / name, text);
}

}  // namespace zarn

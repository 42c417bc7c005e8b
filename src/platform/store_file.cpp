#include "platform/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "util/unique_fd.h"

namespace zarn {
namespace {

std::string system_error_text() {
  return std::strerror(errno);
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

}  // namespace

StoreFiles::StoreFiles(std::filesystem::path directory) : directory_(std::move(directory)) {
  remove_interrupted_writes(directory_);
}

Result<StoreFiles::OpenStore*> StoreFiles::open_locked(const std::string& name) {
  if (!is_plain_json_file_name(name)) {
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
  return &stores_.emplace(name, OpenStore{std::move(entries), 0}).first->second;
}

Result<Json> StoreFiles::load(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  return (*store)->entries;
}

Result<Json> StoreFiles::get(const std::string& name, const std::string& key) {
  auto revised = get_revised(name, key);
  if (!revised) return std::move(revised).take_error();
  return std::move(revised->value);
}

Result<RevisedValue> StoreFiles::get_revised(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  const Json& entries = (*store)->entries;
  return RevisedValue{entries.contains(key) ? entries.at(key) : Json(nullptr), (*store)->revision};
}

Result<StoreWrite> StoreFiles::set(const std::string& name, const std::string& key, Json value,
                                   std::optional<uint64_t> base_revision) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  OpenStore& open = **store;
  if (base_revision && *base_revision != open.revision) return StoreWrite{false, open.revision};
  open.entries[key] = std::move(value);
  return StoreWrite{true, ++open.revision};
}

Result<StoreWrite> StoreFiles::remove(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  OpenStore& open = **store;
  open.entries.erase(key);
  return StoreWrite{true, ++open.revision};
}

Status StoreFiles::save(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  const std::string text =
      (*store)->entries.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  return write_file_atomically(directory_ / name, text);
}

}  // namespace zarn

#include "platform/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/environment.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

std::string system_error_text() {
  return std::strerror(errno);
}

bool is_valid_store_name(const std::string& name) {
  if (name.size() < 6 || name.size() > 128 || name.front() == '.') return false;
  if (!name.ends_with(".json")) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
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

Result<std::filesystem::path> data_directory() {
  if (auto explicit_directory = environment_text_non_empty("ZARN_DATA_DIR")) {
    return std::filesystem::path(*explicit_directory);
  }
  if (auto data_home = environment_text_non_empty("XDG_DATA_HOME");
      data_home && data_home->starts_with('/')) {
    return std::filesystem::path(*data_home) / "zarn";
  }
  if (auto home = environment_text_non_empty("HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / "zarn";
  }
  return Error{"Cannot find the data directory: neither ZARN_DATA_DIR nor HOME is set"};
}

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
  if (::fchmod(file.get(), 0600) != 0) return fail(system_error_text());
  if (auto written = write_all(file.get(), contents); !written) return fail(written.error());
  if (::fsync(file.get()) != 0) return fail(system_error_text());
  file.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(system_error_text());
  // The rename is durable only once the folder itself reaches the disk.
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

StoreFiles::StoreFiles(std::filesystem::path directory) : directory_(std::move(directory)) {}

Result<Json*> StoreFiles::open_locked(const std::string& name) {
  if (!is_valid_store_name(name)) {
    return Error{"Invalid store name \"" + name + "\": expected a plain file name ending in .json"};
  }
  if (auto open = stores_.find(name); open != stores_.end()) return &open->second;

  const auto path = directory_ / name;
  Json entries = Json::object();
  std::ifstream input(path, std::ios::binary);
  if (input) {
    std::stringstream text;
    text << input.rdbuf();
    if (!text.str().empty()) {
      entries = Json::parse(text.str(), nullptr, false);
      if (entries.is_discarded() || !entries.is_object()) {
        return Error{"The store file " + path.string() + " does not hold a JSON object"};
      }
    }
  } else if (std::filesystem::exists(path)) {
    return Error{"Failed to read " + path.string() + ": " + system_error_text()};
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

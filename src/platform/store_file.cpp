/*
 * Keeps every opened store in a map under one mutex; each public method except get locks it and
 * reaches its store through open_locked, which checks the name and then either returns the store
 * already open or reads and parses the file once. Changes then live only in memory, each one
 * adding to the store's revision, until save writes the whole object.
 */
#include "platform/store_file.h"

#include "core/json_nesting.h"
#include "util/regular_file.h"

namespace zarn {

StoreFiles::StoreFiles(std::filesystem::path directory) : directory_(std::move(directory)) {
  remove_interrupted_writes(directory_);
}

// Callers hold mutex_; the pointer stays valid because std::map nodes do not move when later names
// are added.
Result<StoreFiles::OpenStore*> StoreFiles::open_locked(const std::string& name) {
  if (!is_plain_json_file_name(name)) {
    return Error{"Invalid store name \"" + name + "\": expected a plain file name ending in .json"};
  }
  // An open store is never reread, so edits made to the file on disk meanwhile are not seen, and
  // the next save overwrites them.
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
  auto text = read_regular_file(path, "The store file");
  if (!text) return std::move(text).take_error();
  Json entries = Json::object();
  // A missing file and an empty file both open as an empty object.
  if (*text && !(*text)->empty()) {
    auto parsed = parse_json_file_text(**text);
    if (!parsed && parsed.error() == kNestedTooDeeplyReason) {
      return Error{"The store file " + path.string() + " is " + parsed.error()};
    }
    if (!parsed || !parsed->is_object()) {
      return Error{"The store file " + path.string() + " does not hold a JSON object"};
    }
    entries = std::move(*parsed);
  }
  return &stores_.emplace(name, OpenStore{std::move(entries), 0}).first->second;
}

Result<Json> StoreFiles::load(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  return (*store)->entries;
}

// Takes no lock itself: get_revised does, and the mutex is not recursive.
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
  // With a base of 0 while the store is at 1, nothing changes and the answer is {false, 1}; with
  // no base, the write always happens.
  if (base_revision && *base_revision != open.revision) return StoreWrite{false, open.revision};
  open.entries[key] = std::move(value);
  return StoreWrite{true, ++open.revision};
}

Result<StoreWrite> StoreFiles::remove(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  OpenStore& open = **store;
  // Erasing a key that is absent still counts as a write and advances the revision.
  open.entries.erase(key);
  return StoreWrite{true, ++open.revision};
}

Status StoreFiles::save(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open_locked(name);
  if (!store) return std::move(store).take_error();
  // Invalid UTF-8 in a value is replaced instead of throwing, and the lock stays held through the
  // write.
  const std::string text =
      (*store)->entries.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  return write_file_atomically(directory_ / name, text);
}

}  // namespace zarn

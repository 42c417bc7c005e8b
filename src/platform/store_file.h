// The JSON key-value store files the page keeps in the data directory (the board lives in
// "zarn-board.json" under the key "zarn-board"). Each file holds one JSON object whose members
// are the keys.
//
// StoreFiles opens a file once (the first load, get or set of its name) and keeps its entries in
// memory; every window and browser tab shares that one open store. set() and remove() change the
// memory only; save() writes the whole object out atomically: a temporary file in the same folder,
// fsync, rename over the old file, fsync of the folder. A crash at any moment therefore leaves
// either the previous file or the new one, never a torn one; the temporary file such a crash
// leaves behind is removed when the next StoreFiles is built on the folder.
//
// Store names are plain file names ending in ".json" (no folders, no leading dot); anything else
// is refused before a path is formed. Only a missing file opens as an empty store. A data folder
// that cannot be created, a folder or other non-file where the store file should be, a file that
// cannot be read or one that does not hold a JSON object: each is an error for load, get, set and
// save alike, never an empty store, so a board is never replaced by an empty one by accident.
//
// Every open store counts its changes: its revision is 0 when it is opened and each set() or
// remove() adds one. Pages that share a store (two tabs on one board) read a value with the
// revision it belongs to and write it back only if the store is still at that revision; a write
// based on an older revision is refused, so the later writer reads again and re-applies its change
// instead of overwriting the other page's. The revision lives as long as this process: pages of
// an earlier process cannot reach this one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "util/atomic_file.h"
#include "util/data_directory.h"
#include "util/result.h"

namespace zarn {

// A value with the revision of its store at the moment it was read.
struct RevisedValue {
  Json value;
  uint64_t revision = 0;
};

// What a set() or remove() did: whether it changed the store, and the store's revision after it.
struct StoreWrite {
  bool written = false;
  uint64_t revision = 0;
};

class StoreFiles {
 public:
  // Clears the leftovers of interrupted writes in `directory` (see remove_interrupted_writes).
  explicit StoreFiles(std::filesystem::path directory);

  // Every entry of the store, as one JSON object.
  Result<Json> load(const std::string& name);
  // The key's value, or null when the store has no such key.
  Result<Json> get(const std::string& name, const std::string& key);
  Result<RevisedValue> get_revised(const std::string& name, const std::string& key);
  // Sets the key, unless `base_revision` is given and the store has moved past it: then nothing
  // changes and the answer says so, with the store's current revision.
  Result<StoreWrite> set(const std::string& name, const std::string& key, Json value,
                         std::optional<uint64_t> base_revision = std::nullopt);
  Result<StoreWrite> remove(const std::string& name, const std::string& key);
  Status save(const std::string& name);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  struct OpenStore {
    Json entries;
    uint64_t revision = 0;
  };

  Result<OpenStore*> open_locked(const std::string& name);

  std::filesystem::path directory_;
  std::mutex mutex_;  // guards stores_; held during save so two saves of one file never interleave
  std::map<std::string, OpenStore> stores_;
};

}  // namespace zarn

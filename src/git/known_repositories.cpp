#include "git/known_repositories.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

#include "util/environment.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiscoveryVariables[] = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_COMMON_DIR",
    "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    "GIT_CONFIG",
    "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM",
    "GIT_CONFIG_NOSYSTEM",
    "GIT_CONFIG_COUNT",
    "GIT_CONFIG_PARAMETERS",
    "HOME",
    "XDG_CONFIG_HOME",
};

// What a stat shows of an entry: its identity, owner and kind always; for a file also its size and
// time, since a ".git" file and the config are rewritten in place of the old one. Nothing when it
// does not exist; false when it cannot be read.
bool describe(const fs::path& path, std::string& witness) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    witness += "absent;";
    return true;
  }
  witness += std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
             std::to_string(info.st_mode) + ":" + std::to_string(info.st_uid);
  if (S_ISREG(info.st_mode)) {
    witness += ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) +
               "." + std::to_string(info.st_mtim.tv_nsec);
  }
  witness += ";";
  return true;
}

// Everything the header lists, as one text; empty when a part cannot be read or the folder does
// not lie inside the root.
std::string discovery_witness(const std::string& folder, const RepositoryPlace& place) {
  std::string witness;
  for (const char* name : kDiscoveryVariables) {
    const auto value = environment_text(name);
    witness += value ? std::string(name) + "=" + *value + '\0' : std::string(name) + '\0';
  }
  std::error_code error;
  fs::path current = fs::canonical(folder, error);
  if (error || !describe(current, witness)) return {};
  const fs::path root(place.root);
  while (true) {
    if (!describe(current / ".git", witness)) return {};
    if (current == root) break;
    if (current == current.parent_path()) return {};
    current = current.parent_path();
  }
  if (!describe(root, witness) || !describe(place.common_dir, witness) ||
      !describe(fs::path(place.common_dir) / "config", witness)) {
    return {};
  }
  return witness;
}

struct KnownRepository {
  RepositoryPlace place;
  std::string witness;
  uint64_t serial = 0;
};

std::mutex known_mutex;
std::map<std::string, KnownRepository, std::less<>> known;
uint64_t next_serial = 0;

}  // namespace

std::optional<RepositoryPlace> known_repository_place(const std::string& folder) {
  RepositoryPlace place;
  std::string witness;
  {
    std::lock_guard hold(known_mutex);
    const auto found = known.find(folder);
    if (found == known.end()) return std::nullopt;
    place = found->second.place;
    witness = found->second.witness;
  }
  // Compared outside the lock: the stats may wait on a slow disk.
  if (discovery_witness(folder, place) != witness) return std::nullopt;
  return place;
}

void remember_repository_place(const std::string& folder, const RepositoryPlace& place) {
  std::string witness = discovery_witness(folder, place);
  std::lock_guard hold(known_mutex);
  if (witness.empty()) {
    known.erase(folder);
    return;
  }
  if (!known.contains(folder) && known.size() >= kKnownRepositoriesKept) {
    known.erase(std::min_element(known.begin(), known.end(), [](const auto& a, const auto& b) {
      return a.second.serial < b.second.serial;
    }));
  }
  known[folder] = KnownRepository{place, std::move(witness), next_serial++};
}

}  // namespace zarn

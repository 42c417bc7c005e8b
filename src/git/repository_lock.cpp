#include "git/repository_lock.h"

#include <map>

#include "git/paths.h"
#include "git/repository.h"

namespace zarn {
namespace {

// The key shared by every path of one repository.
std::string common_git_folder(const std::string& path) {
  if (auto common = get_git_common_dir(path)) return *common;
  return canonicalize_path(canonicalize_path(path) + "/.git");
}

// guards mutexes; held only while looking a mutex up, never while waiting for one. Entries whose
// mutex nobody holds any more are dropped on the next look-up, so the map stays as small as the
// number of repositories in use.
std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<std::recursive_mutex>> mutexes;

std::shared_ptr<std::recursive_mutex> mutex_for(const std::string& key) {
  std::lock_guard hold(registry_mutex);
  std::erase_if(mutexes, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = mutexes[key];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::recursive_mutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace

RepositoryLock::RepositoryLock(std::string key, std::shared_ptr<std::recursive_mutex> mutex)
    : key_(std::move(key)), mutex_(std::move(mutex)), hold_(*mutex_) {}

RepositoryLock lock_repository(const std::string& path) {
  std::string key = common_git_folder(path);
  auto mutex = mutex_for(key);
  return RepositoryLock(std::move(key), std::move(mutex));
}

}  // namespace zarn

#include "git/repository_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "git/paths.h"
#include "git/repository.h"

namespace zarn {

// The lock of one repository in this process. `depth` and `file` belong to whoever holds `mutex`.
struct RepositoryHold {
  std::string lock_file;
  std::recursive_mutex mutex;
  int depth = 0;
  int file = -1;  // the flocked lock_file while depth > 0; negative when none could be opened
};

namespace {

constexpr auto kQuietWait = std::chrono::seconds(1);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr std::string_view kLockFileName = "zarn.lock";
constexpr std::string_view kReadyPoolLockFileName = "zarn-ready.lock";

thread_local LockWaitNotice* innermost_notice = nullptr;

// The key shared by every path of one repository.
std::string common_git_folder(const std::string& path) {
  if (auto common = get_git_common_dir(path)) return *common;
  return canonicalize_path(canonicalize_path(path) + "/.git");
}

// guards holds; held only while looking a hold up, never while waiting for one. Entries nobody
// holds any more are dropped on the next look-up, so the map stays as small as the number of
// repositories in use.
std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<RepositoryHold>> holds;

std::shared_ptr<RepositoryHold> hold_for(const std::string& key, std::string_view file_name) {
  const std::string lock_file = key + "/" + std::string(file_name);
  std::lock_guard hold(registry_mutex);
  std::erase_if(holds, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = holds[lock_file];
  auto found = slot.lock();
  if (!found) {
    found = std::make_shared<RepositoryHold>();
    found->lock_file = lock_file;
    slot = found;
  }
  return found;
}

void tell_lock_wait() {
  for (const LockWaitNotice* notice = innermost_notice; notice; notice = notice->outer()) {
    if (notice->notify(kLockWaitMessage)) return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kLockWaitMessage.size()),
               kLockWaitMessage.data());
}

// Waits for `try_take` to succeed, polling for the first second and telling the wait then; after
// that `take` blocks.
template <typename TryTake, typename Take>
void take_telling_a_long_wait(TryTake try_take, Take take) {
  if (try_take()) return;
  const auto quiet_until = std::chrono::steady_clock::now() + kQuietWait;
  while (std::chrono::steady_clock::now() < quiet_until) {
    std::this_thread::sleep_for(kPollInterval);
    if (try_take()) return;
  }
  tell_lock_wait();
  take();
}

constexpr int kNoLockFile = -1;
constexpr int kHeldElsewhere = -2;

// Opens a lock file and takes it, waiting as long as another process holds it unless `wait` is
// false (then kHeldElsewhere). kNoLockFile when the file cannot be opened (no git folder yet): only
// this process's holders are held back then.
int take_file_lock(const std::string& path, bool wait) {
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file < 0) return kNoLockFile;
  const auto flock_as = [file](int operation) {
    int result;
    do {
      result = ::flock(file, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
  };
  if (!wait) {
    if (flock_as(LOCK_EX | LOCK_NB)) return file;
    ::close(file);
    return kHeldElsewhere;
  }
  take_telling_a_long_wait([&] { return flock_as(LOCK_EX | LOCK_NB); }, [&] { flock_as(LOCK_EX); });
  return file;
}

// Takes `hold` for this thread: its mutex, and its file when this is the process's first holder.
// With `wait` false, gives false and holds nothing when another thread or process has it.
bool take(RepositoryHold& hold, bool wait) {
  if (wait) {
    take_telling_a_long_wait([&] { return hold.mutex.try_lock(); }, [&] { hold.mutex.lock(); });
  } else if (!hold.mutex.try_lock()) {
    return false;
  }
  if (hold.depth == 0) {
    const int file = take_file_lock(hold.lock_file, wait);
    if (file == kHeldElsewhere) {
      hold.mutex.unlock();
      return false;
    }
    hold.file = file;
  }
  ++hold.depth;
  return true;
}

}  // namespace

LockWaitNotice::LockWaitNotice(std::function<void(std::string_view)> notify)
    : notify_(std::move(notify)), outer_(innermost_notice) {
  innermost_notice = this;
}

LockWaitNotice::~LockWaitNotice() {
  innermost_notice = outer_;
}

LockWaitNotice card_log_notice(EventSink& events, std::string card_id) {
  if (card_id.empty()) return LockWaitNotice(nullptr);
  return LockWaitNotice([&events, card_id = std::move(card_id)](std::string_view message) {
    events.emit_output(kAgentOutputEvent, card_id, std::string(message) + "\n");
  });
}

RepositoryLock::RepositoryLock(std::string key, std::shared_ptr<RepositoryHold> hold)
    : key_(std::move(key)), hold_(std::move(hold)) {}

RepositoryLock::~RepositoryLock() {
  if (!hold_) return;  // moved from
  if (--hold_->depth == 0 && hold_->file >= 0) {
    ::close(hold_->file);  // lets the flock go
    hold_->file = kNoLockFile;
  }
  hold_->mutex.unlock();
}

RepositoryLock lock_repository(const std::string& path) {
  std::string key = common_git_folder(path);
  auto hold = hold_for(key, kLockFileName);
  take(*hold, true);
  return RepositoryLock(std::move(key), std::move(hold));
}

std::optional<RepositoryLock> try_lock_ready_pool(const std::string& path) {
  std::string key = common_git_folder(path);
  auto hold = hold_for(key, kReadyPoolLockFileName);
  if (!take(*hold, false)) return std::nullopt;
  return RepositoryLock(std::move(key), std::move(hold));
}

}  // namespace zarn

/*
 * Runs each function on its own thread and pairs the thread with a shared done flag that the
 * thread sets when the function returns. start() moves the flagged entries out and joins them, and
 * close() takes the whole list under the same mutex and joins it.
 */
#include "util/thread_group.h"

namespace zarn {

bool ThreadGroup::start(std::function<void()> function) {
  std::list<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->finished->load()) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    entries_.push_back(Entry{std::thread([function = std::move(function), flag] {
                               function();
                               flag->store(true);
                             }),
                             flag});
  }
  for (auto& entry : finished) entry.thread.join();
  return true;
}

void ThreadGroup::close() {
  while (true) {
    std::list<Entry> running;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      running.swap(entries_);
    }
    if (running.empty()) return;
    // These joins run with mutex_ released, so a running function that calls start() gets false
    // instead of waiting forever on the lock.
    for (auto& entry : running) entry.thread.join();
  }
}

}  // namespace zarn

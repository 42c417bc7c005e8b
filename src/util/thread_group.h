// ThreadGroup: owner of threads that run on their own (a terminal session's reader, a headless
// agent run) but must not outlive the object that started them.
//
// start() runs the function on a new thread; threads that have already finished are joined on
// the way, so the list stays as short as the number of running threads. close() refuses every
// later start() and joins every thread, including those started meanwhile by running ones.
// A function run here must not call close() of its own group.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zarn {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { close(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // False (and nothing runs) once close() has begun.
  bool start(std::function<void()> function);

  // Idempotent.
  void close();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  std::mutex mutex_;  // guards entries_ and closed_; never held while joining a running thread
  std::list<Entry> entries_;
  bool closed_ = false;
};

}  // namespace zarn

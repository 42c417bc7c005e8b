// InterruptWatch: turns SIGINT, SIGTERM and SIGHUP into one call of a handler on a thread of its
// own, so that a door can end what it started (every session with its process tree, a headless
// run with its prompt file) before the process exits, instead of dying on the spot.
//
// The signals are caught (a handler that only writes to a pipe), so whichever thread takes one,
// the process goes on; children get the default handling back when they start a program. The
// handler given to start() runs once, for the first signal; later ones are taken and ignored.
// A signal this process was started to ignore (nohup, a background job of a script) stays
// ignored. One watch per process at a time.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "util/unique_fd.h"

namespace zarn {

// True while the signal's disposition is "ignore": as inherited, until a handler is installed.
bool signal_ignored(int signal_number);

class InterruptWatch {
 public:
  InterruptWatch();
  // Stops watching; the signals stay caught, as the process is about to end.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Starts watching; a signal that came before is handled now.
  void start(std::function<void(int signal_number)> handler);

  // The first signal received, or 0.
  int received() const { return received_.load(); }

 private:
  UniqueFd signals_;  // the pipe's read end
  UniqueFd stop_;     // its write end: the signal handler's, and the destructor's to stop
  std::thread watcher_;
  std::atomic<int> received_ = 0;
};

}  // namespace zarn

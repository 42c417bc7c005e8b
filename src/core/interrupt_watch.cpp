#include "core/interrupt_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zarn {
namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the current watch's pipe; the handler only writes the signal's number there.
std::atomic<int> signal_pipe = -1;

void on_interrupt(int signal_number) {
  const int saved_errno = errno;
  const unsigned char number = static_cast<unsigned char>(signal_number);
  ssize_t ignored = ::write(signal_pipe.load(), &number, 1);
  (void)ignored;
  errno = saved_errno;
}

}  // namespace

bool signal_ignored(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

InterruptWatch::InterruptWatch() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signals_.reset(fds[0]);
  stop_.reset(fds[1]);
  signal_pipe.store(stop_.get());
  // A handler rather than a blocked mask: a library's thread that unblocks every signal would
  // otherwise take the signal and die of it.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kInterruptSignals) {
    if (!signal_ignored(signal_number)) ::sigaction(signal_number, &action, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  if (watcher_.joinable()) {
    // Zero is no signal: it only wakes the watcher to stop.
    const unsigned char stop = 0;
    ssize_t ignored = ::write(stop_.get(), &stop, 1);
    (void)ignored;
    watcher_.join();
  }
}

void InterruptWatch::start(std::function<void(int)> handler) {
  if (!signals_.valid() || watcher_.joinable()) return;
  watcher_ = std::thread([this, handler = std::move(handler)] {
    pollfd watched{signals_.get(), POLLIN, 0};
    while (true) {
      if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return;
      unsigned char number = 0;
      while (::read(signals_.get(), &number, 1) == 1) {
        if (number == 0) return;
        int expected = 0;
        if (received_.compare_exchange_strong(expected, number)) handler(number);
      }
    }
  });
}

}  // namespace zarn

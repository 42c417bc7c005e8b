#include "pty/terminal_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zarn {
namespace {

// One system call takes at most this much, so the lock is never held over a long copy.
constexpr size_t kWriteChunkBytes = 65536;

}  // namespace

Result<std::unique_ptr<TerminalWriter>> TerminalWriter::start(UniqueFd terminal, size_t limit) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Error{std::strerror(errno)};
  // A blocking write could not be woken by the destructor.
  const int flags = ::fcntl(terminal.get(), F_GETFL);
  if (flags < 0 || ::fcntl(terminal.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Error{std::strerror(errno)};
  }
  return std::unique_ptr<TerminalWriter>(
      new TerminalWriter(std::move(terminal), std::move(wake), limit));
}

TerminalWriter::TerminalWriter(UniqueFd terminal, UniqueFd wake, size_t limit)
    : terminal_(std::move(terminal)), wake_(std::move(wake)), limit_(limit) {
  thread_ = std::thread([this] { run(); });
}

TerminalWriter::~TerminalWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
}

Status TerminalWriter::write(std::string_view bytes) {
  bool was_idle = false;
  {
    std::lock_guard lock(mutex_);
    if (failure_) return Error{*failure_};
    if (bytes.size() > limit_ - std::min(limit_, pending_.size())) {
      return Error{std::string(kTerminalInputFull)};
    }
    was_idle = pending_.empty();
    pending_.append(bytes);
  }
  // A thread with bytes in hand is writing or waiting for the terminal, and takes the new bytes
  // after those; only an idle one waits for this signal.
  if (was_idle) wake();
  return {};
}

size_t TerminalWriter::waiting() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void TerminalWriter::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
}

void TerminalWriter::wait(bool for_terminal) {
  pollfd watched[2] = {{wake_.get(), POLLIN, 0}, {terminal_.get(), POLLOUT, 0}};
  if (::poll(watched, for_terminal ? 2 : 1, -1) < 0) return;
  if (watched[0].revents != 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
  }
}

void TerminalWriter::run() {
  std::string chunk;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      chunk.assign(pending_, 0, std::min(pending_.size(), kWriteChunkBytes));
    }
    if (chunk.empty()) {
      wait(false);
      continue;
    }
    const ssize_t wrote = ::write(terminal_.get(), chunk.data(), chunk.size());
    if (wrote > 0) {
      std::lock_guard lock(mutex_);
      pending_.erase(0, static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EAGAIN) {
      wait(true);
      continue;
    }
    std::lock_guard lock(mutex_);
    failure_ = "Failed to write to terminal: " +
               std::string(wrote < 0 ? std::strerror(errno) : "the terminal took nothing");
    pending_.clear();
    pending_.shrink_to_fit();
    return;
  }
}

}  // namespace zarn

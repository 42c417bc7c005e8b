// TerminalWriter: the input side of one terminal session, with a thread of its own.
//
// write() queues the bytes and returns at once; the writer's thread hands them to the terminal as
// fast as the program there reads them. A paste into a program that is not reading therefore
// blocks nobody: not the caller, not the registry, not other sessions. At most `limit` bytes
// wait; a write that would go beyond fails with kTerminalInputFull and queues nothing of itself.
//
// The first failure of the terminal itself (its program ended and the terminal closed) ends the
// thread: what was waiting is dropped, and every later write() fails with "Failed to write to
// terminal: " and the system's reason.
//
// Destroying the writer wakes its thread from any wait and joins it; the descriptor closes then.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "util/result.h"
#include "util/unique_fd.h"

namespace zarn {

inline constexpr size_t kTerminalInputLimit = 1024 * 1024;
inline constexpr std::string_view kTerminalInputFull =
    "The terminal is not taking input: 1 MiB is already waiting for its program to read it.";

class TerminalWriter {
 public:
  // Takes the terminal's descriptor and puts it in non-blocking mode. Fails with the system's
  // reason when the thread's wake-up descriptor cannot be made.
  static Result<std::unique_ptr<TerminalWriter>> start(UniqueFd terminal,
                                                       size_t limit = kTerminalInputLimit);
  ~TerminalWriter();
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;

  // Any thread. Bytes of successive calls reach the terminal in the order of the calls.
  Status write(std::string_view bytes);

  // Bytes queued and not yet taken by the terminal.
  size_t waiting();

 private:
  TerminalWriter(UniqueFd terminal, UniqueFd wake, size_t limit);
  void run();
  void wake();
  // Waits until the terminal can take bytes (when `for_terminal`) or until woken.
  void wait(bool for_terminal);

  UniqueFd terminal_;
  UniqueFd wake_;  // an eventfd: write() and the destructor signal it
  const size_t limit_;

  std::mutex mutex_;  // "pty writer lock": guards pending_, failure_ and stopping_
  std::string pending_;
  std::optional<std::string> failure_;
  bool stopping_ = false;

  std::thread thread_;  // started last, joined in the destructor
};

}  // namespace zarn

// The pseudo-terminal seam: opening a terminal pair, starting a child on its slave side, sizing
// it. Every descriptor and every child has one owner that releases it.
//
// A child started here leads a new session (and process group) whose controlling terminal is the
// slave side, so "the child" means everything it starts: TerminalChild::kill_session ends the
// whole group and every other process still in that session (an interactive shell puts its jobs
// in groups of their own), not just the shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace zarn {

struct TerminalSize {
  uint16_t columns = 80;
  uint16_t rows = 24;
};

// Both ends are close-on-exec from the start, so no other child started meanwhile inherits them
// (an inherited slave would keep a finished session's reader waiting for the end of output).
struct PseudoTerminalPair {
  UniqueFd master;
  UniqueFd slave;
};

// Fails with the operating system's description.
Result<PseudoTerminalPair> open_pseudo_terminal(TerminalSize size);

// Pixel sizes are 0. Fails with the operating system's description.
Status set_terminal_size(int master, TerminalSize size);

struct TerminalChildSpec {
  std::string program;  // a path; it is not searched for
  std::vector<std::string> args;
  std::string working_directory;
  std::vector<std::string> environment;  // "NAME=value", the child's whole environment
};

// Sole owner of one child process. Destroying an owner whose child was not waited for ends the
// child's session and reaps it, so no child outlives its owner or stays a zombie.
class TerminalChild {
 public:
  explicit TerminalChild(pid_t pid) : pid_(pid) {}
  TerminalChild(TerminalChild&& other) noexcept;
  TerminalChild& operator=(TerminalChild&& other) noexcept;
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;
  ~TerminalChild();

  pid_t pid() const { return pid_; }

  // SIGKILL to the child's process group and to every process of its session. Failures (the
  // processes are already gone) are ignored.
  void kill_session();

  // Waits for the child to end: its exit status, 128 + the signal that ended it, or -1 when
  // waiting fails. Only the first call waits.
  int wait();

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// Starts the program on the slave side (its standard input, output and error, and its
// controlling terminal) in the working directory. Fails with the operating system's description
// when the working directory cannot be entered or the program cannot be executed.
Result<TerminalChild> spawn_on_terminal(const TerminalChildSpec& spec, int slave);

}  // namespace zarn

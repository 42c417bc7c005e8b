// The pseudo-terminal seam: opening a terminal pair, starting a child on its slave side, sizing
// it. Every descriptor and every child has one owner that releases it.
//
// The child started here is a keeper, a fork of Zarn that runs no other program: it leads a new
// session whose controlling terminal is the slave side, makes itself a child subreaper and starts
// the program as its own child, in a foreground process group of its own. Whatever the program
// starts stays in the keeper's tree, even after a setsid or a double fork, and the keeper ends
// that whole tree (stopped top-down, then killed) when the program ends, when it is asked to
// (SIGTERM), when the terminal hangs up, or when Zarn is gone. So "the child" means the card's
// whole process tree, and its exit code is the program's.
//
// The program sees only its terminal: descriptors 0, 1 and 2, nothing else. Its tree runs at
// niceness 10, and so does its session's scheduling group where the kernel groups by session, so
// that agents at work leave the page that shows them, and the desktop, responsive.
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

// Sole owner of one keeper process. Destroying an owner whose child was not waited for ends the
// child's tree and reaps it, so nothing outlives its owner or stays a zombie. While a keeper
// lives, it is listed in the record of live trees (pty/tree_record.h).
class TerminalChild {
 public:
  explicit TerminalChild(pid_t pid) : pid_(pid) {}
  TerminalChild(TerminalChild&& other) noexcept;
  TerminalChild& operator=(TerminalChild&& other) noexcept;
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;
  ~TerminalChild();

  pid_t pid() const { return pid_; }

  // Asks the keeper to end the whole tree; returns at once. Failures (it is already gone) are
  // ignored.
  void kill_session();

  // kill_session, then reaps the keeper. A keeper that has not ended within two seconds is ended
  // from here with its tree.
  void end();

  // Waits for the child to end: its exit status, 128 + the signal that ended it, or -1 when
  // waiting fails. Only the first call waits.
  int wait();

 private:
  // waitpid with `options`; true once the exit code is known.
  bool reap(int options);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// Starts the program on the slave side (its standard input, output and error, and its
// controlling terminal) in the working directory. Fails with the operating system's description
// when the working directory cannot be entered or the program cannot be executed.
Result<TerminalChild> spawn_on_terminal(const TerminalChildSpec& spec, int slave);

}  // namespace zarn

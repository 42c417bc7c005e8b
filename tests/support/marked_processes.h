// The processes one test started, told apart from every other process on the machine by a
// marker in their environment: ZARN_TREE_MARK=<mark>, set by the tree-agent fixture and inherited
// by everything it starts. A test looks only at these and ends only these.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zarn::testing {

class MarkedProcesses {
 public:
  MarkedProcesses();  // a mark no other test uses
  // Kills every process still carrying the mark, so a failed test leaves nothing running.
  ~MarkedProcesses();
  MarkedProcesses(const MarkedProcesses&) = delete;
  MarkedProcesses& operator=(const MarkedProcesses&) = delete;

  const std::string& mark() const { return mark_; }

  // Starts `/bin/sh -c script` with the mark exported, as a child of the test process (in a
  // session of its own when `new_session`); its pid, or -1 when it cannot be started.
  int spawn_shell(const std::string& script, bool new_session = false) const;

  // Live carriers of the mark (zombies have ended and do not count), with their command names.
  struct Carrier {
    int pid;
    std::string name;
  };
  std::vector<Carrier> live() const;

  // Waits until `count` carriers named `name` run; false on timeout.
  bool wait_for(const std::string& name, size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until no carrier is left; false on timeout.
  bool wait_until_none(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // "pid name, pid name" of the live carriers, for failure messages.
  std::string describe() const;

 private:
  std::string mark_;
};

}  // namespace zarn::testing

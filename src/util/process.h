// The one way the core starts a short-lived child process and collects what it printed.
//
// run_process starts the program with separate arguments (no shell in between), feeds it the
// given standard input (or /dev/null), captures standard output and standard error in full
// however large they grow (both pipes are drained together, so neither side can block the other),
// waits for the child and reports how it ended. It returns an error only when the program could
// not be started; the message is the operating system's description ("No such file or
// directory"). Every other outcome, a non-zero exit or a signal included, is a ProcessOutput for
// the caller to judge.
//
// The child gets its three standard streams and no other descriptor of this process.
//
// A time limit puts the child in a process group of its own; when the limit passes, the whole
// group is killed (SIGKILL), so nothing the child started is left running.
//
// start_lasting_process is the other way: for a child that is meant to outlive the call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zarn {

struct ProcessSpec {
  // A bare name is looked up on this process's own PATH; anything with a "/" is used as a path.
  std::string program;
  std::vector<std::string> args;
  // Working directory; nothing means this process's own.
  std::optional<std::string> cwd;
  // Set on top of the inherited environment, in order (a later entry wins).
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the inherited environment.
  std::vector<std::string> env_unset;
  std::optional<std::string> stdin_data;
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ProcessOutput {
  std::string standard_output;     // raw bytes
  std::string standard_error;      // raw bytes
  std::optional<int> exit_code;    // set when the child exited
  std::optional<int> term_signal;  // set when a signal ended it
  bool timed_out = false;          // the time limit passed and the group was killed

  bool succeeded() const { return exit_code == 0; }
};

Result<ProcessOutput> run_process(const ProcessSpec& spec);

// A child meant to run on after the call that starts it, and after this process ends: a window
// the user keeps open. It starts in a session of its own (it shares none of this process's
// signals), with standard input /dev/null and standard output and error on one pipe, and is
// watched for `grace`:
//  - when it ends within that time, the answer is how it ended, with everything it printed in
//    standard_output (standard_error stays empty);
//  - when it still runs, the answer is nothing, and this module keeps the child's handles: one
//    thread of its own reads and drops what it prints and reaps it once it has ended and its
//    output has closed. That thread is joined when this process exits; a child still running
//    then carries on without it.
// `spec.time_limit` must be empty. Errors as run_process.
Result<std::optional<ProcessOutput>> start_lasting_process(const ProcessSpec& spec,
                                                           std::chrono::milliseconds grace);

// The environment this process would give a child of `spec`: the inherited one with the
// overrides and removals applied, as "NAME=value" strings.
std::vector<std::string> child_environment(const ProcessSpec& spec);

}  // namespace zarn

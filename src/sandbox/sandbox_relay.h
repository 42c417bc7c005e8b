// `zarn sandbox-relay SOCKET PORT -- COMMAND...`: the first process inside a confined run's own
// network namespace when its network is "model providers only".
//
// It brings the namespace's loopback up when it is down, listens on 127.0.0.1:PORT (where the
// run's HTTP(S)_PROXY variables point), and carries each connection accepted there, unchanged,
// to a new connection on the Unix socket SOCKET: the core's network proxy, bound into the
// sandbox. COMMAND runs as its child with the same standard streams; signals sent to the relay
// by a process are passed on to it (those of the terminal reach both already). When COMMAND
// ends, so does the relay, with its status: the same exit code, or the same signal.
//
// Not meant to be typed: the confinement puts it in front of the command it runs.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// `args` are the words after "sandbox-relay". Returns the process's exit code; a relay that
// cannot start says why on standard error and returns 125 (the command never ran).
int run_sandbox_relay(const std::vector<std::string>& args);

}  // namespace zarn

// The network side of one confined run. Under "model providers only" it is the run's own
// NetworkProxy: the tool's API hosts (by the program the run starts) and the policy's allowHosts,
// each refused destination written once into the card's log as
// "Blocked network access to <host>:<port>". It lives as long as this object, which the run keeps
// until it ends; its socket is what the confinement binds in as /tmp/.zarn-proxy.sock (in the run's
// private /tmp, the one writable place where a mount point can be made). Under "open" and "none",
// and for a run that is not confined, there is nothing to start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sandbox/network_proxy.h"
#include "sandbox/sandbox_policy.h"
#include "util/result.h"

namespace zarn {

class RunNetwork {
 public:
  using LogLine = std::function<void(const std::string& line)>;

  static Result<std::shared_ptr<RunNetwork>> start(const std::optional<SandboxPolicy>& policy,
                                                   const std::string& agent_binary,
                                                   LogLine log_line);

  // The proxy's socket; empty when the run reaches the network without one.
  std::string proxy_socket() const { return proxy_ ? proxy_->socket_path() : std::string(); }

 private:
  explicit RunNetwork(std::unique_ptr<NetworkProxy> proxy) : proxy_(std::move(proxy)) {}
  std::unique_ptr<NetworkProxy> proxy_;
};

}  // namespace zarn

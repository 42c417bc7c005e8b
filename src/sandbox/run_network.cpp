/*
 * Starts a NetworkProxy only for a confined run under "providers"; any other run gets a RunNetwork
 * with no proxy and an empty proxy_socket(). Each refused destination becomes one log line ending
 * in a newline, and a failed proxy start is returned as the error.
 */
#include "sandbox/run_network.h"

namespace zarn {

Result<std::shared_ptr<RunNetwork>> RunNetwork::start(const std::optional<SandboxPolicy>& policy,
                                                      const std::string& agent_binary,
                                                      LogLine log_line) {
  if (!policy || policy->network != SandboxPolicy::Network::providers) {
    return std::shared_ptr<RunNetwork>(new RunNetwork(nullptr));
  }
  auto proxy = NetworkProxy::start(
      {.provider_hosts = provider_hosts_for(agent_binary), .user_hosts = policy->allow_hosts},
      [log_line = std::move(log_line)](const std::string& host, int port) {
        log_line(blocked_access_line(host, port) + "\n");
      });
  if (!proxy) return std::move(proxy).take_error();
  return std::shared_ptr<RunNetwork>(new RunNetwork(std::move(*proxy)));
}

}  // namespace zarn

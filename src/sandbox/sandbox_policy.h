// What a confined start may reach, as the page asks for it in the optional `sandbox` argument of
// every command that starts an agent or a project's setup command:
//   {"network": "providers" | "open" | "none", "allowHosts": [...], "hidePaths": [...],
//    "writablePaths": [...]}
// The argument left out (or null) means no confinement at all: the start runs as it always has.
// Every key of the object may be left out: the network is then "providers" and the lists empty.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "util/result.h"

namespace zarn {

struct SandboxPolicy {
  enum class Network {
    providers,  // only the model providers' hosts and allow_hosts, through the core's proxy
    open,       // the host's network as it is
    none,       // loopback of its own only
  };
  Network network = Network::providers;
  // "host" or "host:port" reachable besides the providers' under Network::providers.
  std::vector<std::string> allow_hosts;
  // Absolute paths hidden from the run, on top of the ones always hidden.
  std::vector<std::string> hide_paths;
  // Absolute paths the run may write, on top of its worktree and its tool's own state.
  std::vector<std::string> writable_paths;

  bool operator==(const SandboxPolicy&) const = default;
};

// The argument's key.
inline constexpr std::string_view kSandboxArgument = "sandbox";

// Appends the optional `sandbox` argument to a command's arguments.
std::vector<ArgSpec> with_sandbox_arg(std::vector<ArgSpec> args);

// Decodes the argument's value: nothing for null. Refuses, with a message that names the key at
// fault, anything but an object, a network other than the three, a list that is not one of
// strings, a host that is empty or holds a space, a slash or a bad port, and a path that is not
// absolute.
Result<std::optional<SandboxPolicy>> decode_sandbox_policy(const Json& value);

// decode_sandbox_policy of the command's `sandbox` argument; a refusal reads "Invalid argument
// `sandbox` for command `<name>`: <reason>".
Result<std::optional<SandboxPolicy>> sandbox_policy_from(std::string_view command,
                                                         const CommandArgs& args);

// The network choice's name in the argument ("providers", "open", "none").
std::string_view network_name(SandboxPolicy::Network network);

}  // namespace zarn

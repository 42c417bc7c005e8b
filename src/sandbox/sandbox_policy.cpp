/*
 * Decodes the `sandbox` argument's JSON into a SandboxPolicy, one key at a time. network is looked
 * up by exact name in kNetworkNames, allowHosts must be strings shaped as host or host:port, and
 * hidePaths and writablePaths must be absolute. The first fault stops decoding and its message is
 * returned; a missing or null key keeps the default. sandbox_policy_from wraps that message with
 * the command's name.
 */
#include "sandbox/sandbox_policy.h"

#include <charconv>

namespace zarn {
namespace {

struct NetworkName {
  SandboxPolicy::Network network;
  std::string_view name;
};

constexpr NetworkName kNetworkNames[] = {
    {SandboxPolicy::Network::providers, "providers"},
    {SandboxPolicy::Network::open, "open"},
    {SandboxPolicy::Network::none, "none"},
};

// A missing or null key gives an empty list. A non-array, or any element that is not a string,
// fails with the same message.
Result<std::vector<std::string>> string_list(const Json& policy, std::string_view key) {
  const auto found = policy.find(key);
  if (found == policy.end() || found->is_null()) return std::vector<std::string>{};
  const std::string where = "`" + std::string(key) + "`";
  if (!found->is_array()) return Error{where + " must be a list of strings"};
  std::vector<std::string> items;
  for (const auto& item : *found) {
    if (!item.is_string()) return Error{where + " must be a list of strings"};
    items.push_back(item.get<std::string>());
  }
  return items;
}

// A host name or address, with an optional port 1..65535; an IPv6 address stands in brackets
// when a port follows.
Status check_host(const std::string& entry) {
  const Error refused{"`allowHosts` holds an entry that is not \"host\" or \"host:port\": \"" +
                      entry + "\""};
  // An entry is refused when it is empty or longer than 255 characters.
  if (entry.empty() || entry.size() > 255) return refused;
  for (const char c : entry) {
    if (c <= ' ' || c == '/' || c == '@' || c == '#' || c == '?' || c == 0x7f) return refused;
  }
  std::string_view host = entry;
  std::string_view port;
  // Bracketed form: "[::1]:11434" gives close 4 and port "11434", and a bare "[::1]" has no port.
  // "[]", text after "]" other than ":", and an empty port after "]:" are refused.
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return refused;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return refused;
      port = host.substr(close + 2);
      if (port.empty()) return refused;
    }
  } else if (host.find(':') != host.rfind(':')) {
    port = {};  // a bare IPv6 address
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    if (colon == 0 || port.empty()) return refused;
  }
  if (!port.empty()) {
    unsigned number = 0;
    // The whole port must be digits in 1..65535, so "example.com:0" and "example.com:70000" are
    // refused.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return refused;
    }
  }
  return {};
}

Result<std::vector<std::string>> absolute_paths(const Json& policy, std::string_view key) {
  auto paths = string_list(policy, key);
  if (!paths) return paths;
  for (const auto& path : *paths) {
    if (path.empty() || path.front() != '/') {
      return Error{"`" + std::string(key) + "` holds a path that is not absolute: \"" + path +
                   "\""};
    }
    // A JSON string can carry an escaped NUL, which would cut the path short if passed on as a C
    // string.
    if (path.find('\0') != std::string::npos) {
      return Error{"`" + std::string(key) + "` holds a path with a NUL character"};
    }
  }
  return paths;
}

}  // namespace

std::vector<ArgSpec> with_sandbox_arg(std::vector<ArgSpec> args) {
  args.push_back({kSandboxArgument, ArgType::kOptionalJson});
  return args;
}

std::string_view network_name(SandboxPolicy::Network network) {
  for (const auto& entry : kNetworkNames) {
    if (entry.network == network) return entry.name;
  }
  // Every enumerator is in the table, so this fallback is reached only by a value outside the
  // three.
  return "providers";
}

Result<std::optional<SandboxPolicy>> decode_sandbox_policy(const Json& value) {
  if (value.is_null()) return std::optional<SandboxPolicy>();
  if (!value.is_object()) return Error{"expected an object or null"};
  SandboxPolicy policy;
  // A missing or null network keeps the default, providers.
  if (const auto network = value.find("network"); network != value.end() && !network->is_null()) {
    if (!network->is_string()) {
      return Error{"`network` must be \"providers\", \"open\" or \"none\""};
    }
    const std::string name = network->get<std::string>();
    const NetworkName* known = nullptr;
    for (const auto& entry : kNetworkNames) {
      if (entry.name == name) known = &entry;
    }
    if (!known) {
      return Error{"unknown network \"" + name +
                   "\"; expected \"providers\", \"open\" or \"none\""};
    }
    policy.network = known->network;
  }
  // Keys are checked in order (network, allowHosts, hidePaths, writablePaths), so with several
  // faults the first in this order is the one reported.
  auto hosts = string_list(value, "allowHosts");
  if (!hosts) return std::move(hosts).take_error();
  for (const auto& host : *hosts) {
    if (auto checked = check_host(host); !checked) return std::move(checked).take_error();
  }
  policy.allow_hosts = std::move(*hosts);
  auto hidden = absolute_paths(value, "hidePaths");
  if (!hidden) return std::move(hidden).take_error();
  policy.hide_paths = std::move(*hidden);
  auto writable = absolute_paths(value, "writablePaths");
  if (!writable) return std::move(writable).take_error();
  policy.writable_paths = std::move(*writable);
  return std::optional<SandboxPolicy>(std::move(policy));
}

Result<std::optional<SandboxPolicy>> sandbox_policy_from(std::string_view command,
                                                         const CommandArgs& args) {
  auto policy = decode_sandbox_policy(args.json(kSandboxArgument));
  if (!policy) return invalid_argument(command, kSandboxArgument, policy.error());
  return policy;
}

}  // namespace zarn

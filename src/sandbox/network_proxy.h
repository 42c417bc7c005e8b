// NetworkProxy: the only way out of a confined run whose network is "model providers only".
//
// It listens on a Unix socket of its own in Zarn's private folder (mode 0600, a random name) that
// the confinement binds into the sandbox, where the relay turns it into the address of the tools'
// HTTP(S)_PROXY. Each connection opens with one request head, either `CONNECT host:port` (a
// tunnel, TLS as a rule) or a plain request in absolute form (`GET http://host[:port]/path`).
//
// A destination passes when its host and port are allowed, and every address it is reached at
// is too. An allowed entry is "host" (ports 443 and 80) or "host:port" (that port alone;
// "[v6]:port" for an IPv6 address); names compare without case and without a trailing dot. The
// tool's API hosts and the user's own list are both entries, with one difference: an address of
// this machine (127.0.0.0/8, ::1, the unspecified 0.0.0.0 and ::, IPv4 in IPv6 form alike) is
// reached only when the user's list names it, by that address or, for a name that resolves to
// one, as "localhost". An unlisted name is never resolved, so it cannot leak through DNS either.
// The core resolves the name and connects to the address it checked, never to another.
//
// A refused destination is answered "403 Forbidden" and reported through on_blocked once per
// proxy (so once per run) per host:port. A head that is not one of the two forms is answered
// "400 Bad Request", a destination that cannot be resolved or reached "502 Bad Gateway"; past 256
// connections at once, a new one is closed unanswered. After
// the head, bytes flow both ways unchanged until either side ends. stop() (and the destructor)
// ends every connection, waits for their threads and removes the socket.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/thread_group.h"
#include "util/unique_fd.h"

namespace zarn {

struct ProxyRules {
  // The tool's own API hosts: never an address of this machine.
  std::vector<std::string> provider_hosts;
  // The user's list, as given in the run's confinement.
  std::vector<std::string> user_hosts;
};

// The line a run writes into its card's log for a refused destination:
// "Blocked network access to <host>:<port>" (an IPv6 address in brackets).
std::string blocked_access_line(const std::string& host, int port);

// The API hosts of the tool a run starts, by its program's name ("claude", "codex", ...); for a
// program of no known tool, those of every tool in the table.
std::vector<std::string> provider_hosts_for(const std::string& agent_binary);

class NetworkProxy {
 public:
  using BlockedCallback = std::function<void(const std::string& host, int port)>;

  // Listens on a new socket in the private folder; the error says why it cannot.
  static Result<std::unique_ptr<NetworkProxy>> start(ProxyRules rules, BlockedCallback on_blocked);

  ~NetworkProxy();
  NetworkProxy(const NetworkProxy&) = delete;
  NetworkProxy& operator=(const NetworkProxy&) = delete;

  const std::string& socket_path() const { return socket_path_; }

  // Idempotent.
  void stop();

 private:
  NetworkProxy(ProxyRules rules, BlockedCallback on_blocked, std::string socket_path,
               UniqueFd listener, UniqueFd stop_event);
  void accept_loop();
  void serve(UniqueFd client);
  void report_blocked(const std::string& host, int port);

  struct ParsedRules;
  std::unique_ptr<ParsedRules> rules_;
  BlockedCallback on_blocked_;
  std::string socket_path_;
  UniqueFd listener_;
  UniqueFd stop_event_;  // an eventfd: readable once stop() began
  std::mutex reported_mutex_;
  std::set<std::string> reported_;  // host:port already reported
  std::atomic<bool> stopped_{false};
  std::atomic<int> open_connections_{0};
  ThreadGroup threads_;
};

}  // namespace zarn

#include "sandbox/network_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "sandbox/byte_pump.h"
#include "util/private_folder.h"

namespace zarn {

namespace {

// Caps: a head may grow past 16 KiB by at most one read before it is dropped, each wait for head
// bytes lasts up to 30 s, each connect up to 15 s, and rules without a port match only 443 and 80.
constexpr size_t kMostHeadBytes = 16 * 1024;
constexpr int kHeadTimeoutMs = 30'000;
constexpr int kConnectTimeoutMs = 15'000;
constexpr int kMostConnections = 256;
constexpr int kDefaultPorts[] = {443, 80};

// What each tool reaches of its own vendor: the model API, and the sign-in it refreshes its
// token from. "*.name" covers every name under it.
const std::map<std::string, std::vector<std::string>, std::less<>> kProviderHosts = {
    {"claude",
     {"api.anthropic.com", "console.anthropic.com", "claude.ai", "statsig.anthropic.com"}},
    {"codex", {"api.openai.com", "chatgpt.com", "auth.openai.com"}},
    {"gemini",
     {"generativelanguage.googleapis.com", "oauth2.googleapis.com", "cloudcode-pa.googleapis.com",
      "www.googleapis.com"}},
    {"opencode",
     {"opencode.ai", "models.dev", "api.anthropic.com", "console.anthropic.com", "api.openai.com",
      "auth.openai.com", "generativelanguage.googleapis.com", "openrouter.ai"}},
    {"aider",
     {"api.anthropic.com", "api.openai.com", "generativelanguage.googleapis.com", "openrouter.ai",
      "api.deepseek.com"}},
    {"cursor-agent", {"cursor.sh", "*.cursor.sh", "*.cursorapi.com"}},
    {"copilot",
     {"api.github.com", "github.com", "*.githubcopilot.com",
      "copilot-proxy.githubusercontent.com"}},
    {"amp", {"ampcode.com", "*.ampcode.com"}},
};

// The cast to unsigned char keeps `tolower` defined for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Lower case, without the brackets of an IPv6 address and without a trailing dot.
std::string normal_host(std::string host) {
  // For example "[::1]" becomes "::1" and "Example.COM." becomes "example.com".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.') host.pop_back();
  return lower(host);
}

struct Authority {
  std::string host;  // normal_host form
  std::optional<int> port;
};

// At most five digits, so the sum cannot overflow; "0", "65536", "+80" and "" all give no port.
std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// "host", "host:port", "[v6]", "[v6]:port"; a bare IPv6 address without brackets is taken whole.
std::optional<Authority> parse_authority(std::string_view text) {
  // Text with userinfo, a path or whitespace is not an authority at all.
  if (text.empty() || text.find_first_of("@/ \t") != std::string_view::npos) return std::nullopt;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[::1]:8080" gives host "::1" and port 8080; "[::1]" gives no port; "[::1]x" or "[::1]:" is
    // rejected.
    Authority authority{normal_host(std::string(text.substr(0, close + 1))), std::nullopt};
    const auto rest = text.substr(close + 1);
    if (rest.empty()) return authority;
    if (rest.front() != ':' || !(authority.port = parse_port(rest.substr(1)))) return std::nullopt;
    return authority;
  }
  // Exactly one colon means host:port. None, or more than one as in a bare "::1", takes the whole
  // text as the host with no port. ":80" has an empty host and "host:" has no port, so both are
  // rejected.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || text.find(':') != colon) {
    return Authority{normal_host(std::string(text)), std::nullopt};
  }
  Authority authority{normal_host(std::string(text.substr(0, colon))),
                      parse_port(text.substr(colon + 1))};
  if (!authority.port || authority.host.empty()) return std::nullopt;
  return authority;
}

struct HostRule {
  std::string host;  // a name, or "*.suffix"
  std::optional<int> port;

  // A rule without its own port matches only the default ports. "*.cursor.sh" keeps ".cursor.sh"
  // as suffix and so matches "api.cursor.sh" but not "cursor.sh" itself, which needs its own
  // entry.
  bool matches(const std::string& name, int wanted_port) const {
    const bool port_matches = port ? *port == wanted_port
                                   : std::find(std::begin(kDefaultPorts), std::end(kDefaultPorts),
                                               wanted_port) != std::end(kDefaultPorts);
    if (!port_matches) return false;
    if (host.starts_with("*.")) {
      const std::string_view suffix = std::string_view(host).substr(1);
      return name.size() > suffix.size() && name.ends_with(suffix);
    }
    return name == host;
  }
};

// Entries that do not parse as an authority are dropped without notice; "*.name" parses since '*'
// is not refused.
std::vector<HostRule> parse_rules(const std::vector<std::string>& entries) {
  std::vector<HostRule> rules;
  for (const auto& entry : entries) {
    if (auto authority = parse_authority(entry))
      rules.push_back({authority->host, authority->port});
  }
  return rules;
}

bool any_matches(const std::vector<HostRule>& rules, const std::string& name, int port) {
  return std::any_of(rules.begin(), rules.end(),
                     [&](const HostRule& rule) { return rule.matches(name, port); });
}

bool is_localhost_name(const std::string& name) {
  return name == "localhost" || name.ends_with(".localhost");
}

// An address that reaches this machine rather than the network.
bool is_local_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const uint32_t value = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    return (value >> 24) == 127 || value == 0;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& value = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&value) || IN6_IS_ADDR_UNSPECIFIED(&value)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&value)) {
      const uint32_t mapped = (uint32_t{value.s6_addr[12]} << 24) |
                              (uint32_t{value.s6_addr[13]} << 16) |
                              (uint32_t{value.s6_addr[14]} << 8) | value.s6_addr[15];
      return (mapped >> 24) == 127 || mapped == 0;
    }
  }
  return false;
}

// An address of any other family gives an empty string.
std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

// A host with a colon is taken as IPv6 and bracketed: ("::1", 443) gives "[::1]:443".
std::string host_port_text(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; on error or a zero-byte send
// the rest is dropped silently.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
}

// Waits for `fd` to be ready for `events`; false on timeout or once the proxy stops.
bool wait_for(int fd, short events, int stop_event, int timeout_ms) {
  // The stop eventfd is never read back, so once written it stays readable and every later wait
  // returns false even if `fd` is also ready.
  pollfd entries[2] = {{fd, events, 0}, {stop_event, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(entries, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && entries[1].revents == 0;
  }
}

// One request head, and any bytes the client sent after it.
struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::string header_lines;  // every line after the request line, each ending in CRLF
  std::string after;
};

// Reads until the blank line that ends the head; the 30 s timeout applies to each read, not to the
// whole head.
std::optional<RequestHead> read_head(int client, int stop_event) {
  std::string received;
  size_t head_end = std::string::npos;
  char chunk[4096];
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > kMostHeadBytes || !wait_for(client, POLLIN, stop_event, kHeadTimeoutMs)) {
      return std::nullopt;
    }
    const ssize_t count = ::recv(client, chunk, sizeof chunk, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    received.append(chunk, static_cast<size_t>(count));
  }
  RequestHead head;
  const size_t line_end = received.find("\r\n");
  const std::string line = received.substr(0, line_end);
  const size_t first_space = line.find(' ');
  const size_t second_space = line.find(' ', first_space + 1);
  // A request line without two spaces yields a head with an empty method, which `destination_of`
  // refuses, giving the client a 400.
  if (first_space == std::string::npos || second_space == std::string::npos) return head;
  head.method = line.substr(0, first_space);
  head.target = line.substr(first_space + 1, second_space - first_space - 1);
  head.version = line.substr(second_space + 1);
  // From the line after the request line up to and including the CRLF of the last header, but not
  // the blank line; with no headers `line_end` equals `head_end` and this is empty.
  head.header_lines = received.substr(line_end + 2, head_end + 2 - (line_end + 2));
  // Bytes the client sent past the head, such as a body or the start of a TLS handshake, go
  // upstream first.
  head.after = received.substr(head_end + 4);
  return head;
}

// The header lines without those meant for the proxy itself.
std::string without_proxy_headers(const std::string& lines) {
  // Each line ends in CRLF as `read_head` leaves them; lines such as Proxy-Authorization are
  // dropped, matched case-insensitively.
  std::string kept;
  size_t start = 0;
  while (start < lines.size()) {
    const size_t end = lines.find("\r\n", start);
    const std::string line = lines.substr(start, end - start + 2);
    if (!lower(line).starts_with("proxy-")) kept += line;
    start = end + 2;
  }
  return kept;
}

struct Destination {
  Authority authority;      // port always set
  std::string origin_form;  // plain requests: "/path?query"; empty for CONNECT
};

std::optional<Destination> destination_of(const RequestHead& head) {
  if (head.method.empty() || !head.version.starts_with("HTTP/1.")) return std::nullopt;
  if (head.method == "CONNECT") {
    auto authority = parse_authority(head.target);
    if (!authority || !authority->port) return std::nullopt;
    return Destination{*authority, ""};
  }
  if (!lower(head.target.substr(0, 7)).starts_with("http://")) return std::nullopt;
  const std::string rest = head.target.substr(7);
  const size_t path_start = rest.find_first_of("/?");
  auto authority = parse_authority(rest.substr(0, path_start));
  if (!authority) return std::nullopt;
  if (!authority->port) authority->port = 80;
  // A missing path becomes "/", and a bare query "?q" becomes "/?q", so `path` is never empty when
  // its front is read.
  std::string path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  if (path.front() == '?') path = "/" + path;
  return Destination{*authority, path};
}

// A non-blocking connect that gives up on timeout or when the proxy stops.
UniqueFd connect_to(const addrinfo& address, int stop_event) {
  // When the connect is still in progress, writability within 15 s plus a zero SO_ERROR means it
  // succeeded; anything else gives an invalid descriptor.
  UniqueFd connection{::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!connection.valid()) return {};
  if (::connect(connection.get(), address.ai_addr, address.ai_addrlen) == 0) return connection;
  if (errno != EINPROGRESS) return {};
  if (!wait_for(connection.get(), POLLOUT, stop_event, kConnectTimeoutMs)) return {};
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) return {};
  return connection;
}

}  // namespace

struct NetworkProxy::ParsedRules {
  std::vector<HostRule> providers;
  std::vector<HostRule> user;

  // A name passes if either list has a rule for it and the port.
  bool name_allowed(const std::string& name, int port) const {
    return any_matches(providers, name, port) || any_matches(user, name, port);
  }

  // Only the user's list opens this machine's own services: by the address, or by "localhost".
  bool address_allowed(const sockaddr* address, const std::string& name, int port) const {
    if (!is_local_address(address)) return true;
    if (any_matches(user, address_text(address), port)) return true;
    return is_localhost_name(name) && any_matches(user, name, port);
  }
};

std::string blocked_access_line(const std::string& host, int port) {
  return "Blocked network access to " + host_port_text(host, port);
}

// Looks up the basename of the binary, so "/usr/bin/claude" finds "claude"; an unknown tool gets
// the union of every list without duplicates, in the map's key order.
std::vector<std::string> provider_hosts_for(const std::string& agent_binary) {
  const std::string program = agent_binary.substr(agent_binary.rfind('/') + 1);
  if (auto known = kProviderHosts.find(program); known != kProviderHosts.end())
    return known->second;
  std::vector<std::string> every;
  for (const auto& [tool, hosts] : kProviderHosts) {
    for (const auto& host : hosts) {
      if (std::find(every.begin(), every.end(), host) == every.end()) every.push_back(host);
    }
  }
  return every;
}

// The socket lives in the private folder under a random name; a path that does not fit `sun_path`
// is refused before any socket is made.
Result<std::unique_ptr<NetworkProxy>> NetworkProxy::start(ProxyRules rules,
                                                          BlockedCallback on_blocked) {
  auto folder = private_folder();
  if (!folder) return std::move(folder).take_error();
  auto name = random_hex(16);
  if (!name) return std::move(name).take_error();
  const std::string path = *folder + "/proxy-" + *name + ".sock";
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    return Error{"The network proxy's socket path is too long: " + path};
  }
  UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!listener.valid()) {
    return Error{std::string("Cannot open the network proxy's socket: ") + std::strerror(errno)};
  }
  // The socket file takes this mode on Linux, so no other user could connect even briefly.
  ::fchmod(listener.get(), 0600);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::chmod(path.c_str(), 0600) < 0 || ::listen(listener.get(), 64) < 0) {
    const std::string message =
        "Cannot listen on the network proxy's socket " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return Error{message};
  }
  // The stop eventfd is what `wait_for`, `accept_loop` and the pump loop in `serve` all poll
  // alongside their own descriptor.
  UniqueFd stop_event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (!stop_event.valid()) {
    ::unlink(path.c_str());
    return Error{std::string("Cannot start the network proxy: ") + std::strerror(errno)};
  }
  std::unique_ptr<NetworkProxy> proxy(new NetworkProxy(
      std::move(rules), std::move(on_blocked), path, std::move(listener), std::move(stop_event)));
  // The raw pointer stays valid because the destructor runs `stop`, which closes the threads
  // before the proxy goes away.
  proxy->threads_.start([raw = proxy.get()] { raw->accept_loop(); });
  return proxy;
}

// Rule strings are parsed once here; unparsable entries are lost at this point.
NetworkProxy::NetworkProxy(ProxyRules rules, BlockedCallback on_blocked, std::string socket_path,
                           UniqueFd listener, UniqueFd stop_event)
    : rules_(std::make_unique<ParsedRules>(
          ParsedRules{parse_rules(rules.provider_hosts), parse_rules(rules.user_hosts)})),
      on_blocked_(std::move(on_blocked)),
      socket_path_(std::move(socket_path)),
      listener_(std::move(listener)),
      stop_event_(std::move(stop_event)) {}

NetworkProxy::~NetworkProxy() {
  stop();
}

// The exchange makes `stop` run once even if called again or from the destructor; the eventfd
// write wakes every poll at once.
void NetworkProxy::stop() {
  if (stopped_.exchange(true)) return;
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_event_.get(), &one, sizeof one);
  threads_.close();
  ::unlink(socket_path_.c_str());
}

// A failed accept, or a connection beyond the 256 open ones, is closed at once when `client` goes
// out of scope on `continue`.
void NetworkProxy::accept_loop() {
  while (true) {
    pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stop_event_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents) return;
    UniqueFd client{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    // One thread per connection, so a run that opens connections without end is refused more
    // before the proxy grows without end.
    if (!client.valid() || open_connections_.load() >= kMostConnections) continue;
    // The count rises before the thread starts and falls after `serve` returns, so it covers every
    // connection still being served.
    ++open_connections_;
    auto shared = std::make_shared<UniqueFd>(std::move(client));
    threads_.start([this, shared] {
      serve(std::move(*shared));
      --open_connections_;
    });
  }
}

// Every early return closes the client as `client` goes out of scope.
void NetworkProxy::serve(UniqueFd client) {
  auto head = read_head(client.get(), stop_event_.get());
  if (!head) return;
  auto destination = destination_of(*head);
  if (!destination) {
    send_all(client.get(), response("400 Bad Request",
                                    "Only CONNECT host:port and http:// requests pass here\n"));
    return;
  }
  const std::string& host = destination->authority.host;
  const int port = *destination->authority.port;
  const std::string blocked_body = blocked_access_line(host, port) + "\n";
  // Names are checked before DNS, so a blocked name is never resolved.
  if (!rules_->name_allowed(host, port)) {
    report_blocked(host, port);
    send_all(client.get(), response("403 Forbidden", blocked_body));
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    send_all(client.get(), response("502 Bad Gateway", "Cannot resolve " + host + "\n"));
    return;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  UniqueFd upstream;
  bool any_allowed = false;
  for (const addrinfo* address = found; address && !upstream.valid(); address = address->ai_next) {
    if (!rules_->address_allowed(address->ai_addr, host, port)) continue;
    any_allowed = true;
    upstream = connect_to(*address, stop_event_.get());
  }
  if (!any_allowed) {
    report_blocked(host, port);
    send_all(client.get(), response("403 Forbidden", blocked_body));
    return;
  }
  if (!upstream.valid()) {
    send_all(client.get(),
             response("502 Bad Gateway", "Cannot connect to " + host_port_text(host, port) + "\n"));
    return;
  }
  // CONNECT gets a 200 and then a raw tunnel; a plain request is rebuilt with its origin-form
  // target and without proxy headers, and the client's extra bytes follow it.
  std::string first_bytes = head->after;
  if (destination->origin_form.empty()) {
    send_all(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n");
  } else {
    first_bytes = head->method + " " + destination->origin_form + " " + head->version + "\r\n" +
                  without_proxy_headers(head->header_lines) + "\r\n" + first_bytes;
  }
  BytePump pump(std::move(client), std::move(upstream), first_bytes);
  // The stop event also ends a tunnel in progress; otherwise the pump decides which side to poll
  // for what until it is done.
  while (!pump.done()) {
    const auto wanted = pump.wanted();
    pollfd entries[3] = {wanted[0], wanted[1], {stop_event_.get(), POLLIN, 0}};
    if (::poll(entries, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[2].revents) return;
    pump.handle({entries[0], entries[1]});
  }
}

// Each host:port is reported once for the proxy's lifetime; the callback runs outside the lock, so
// a slow callback does not hold up other connections.
void NetworkProxy::report_blocked(const std::string& host, int port) {
  {
    std::lock_guard lock(reported_mutex_);
    if (!reported_.insert(host_port_text(host, port)).second) return;
  }
  if (on_blocked_) on_blocked_(host, port);
}

}  // namespace zarn

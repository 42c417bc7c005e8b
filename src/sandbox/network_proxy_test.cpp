#include "sandbox/network_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/loopback_listener.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A server on 127.0.0.1 that answers each connection's first bytes with "echo:" and those bytes.
class EchoServer {
 public:
  EchoServer() {
    auto listening = testing::listen_on_loopback();
    listener_ = std::move(listening.socket_fd);
    port_ = listening.port;
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down makes the blocked accept() fail, so serve() returns and join() does
  // not hang.
  ~EchoServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  int port() const { return port_; }
  // Empty until some connection sent bytes, so an empty result shows that nothing ever reached
  // this server.
  std::string first_request() {
    std::lock_guard lock(mutex_);
    return first_request_;
  }

 private:
  // Takes one recv() per connection and answers it once. The connection closes when it leaves
  // scope at the end of the iteration, which is what lets ask() see the stream end. A connection
  // that sends nothing is skipped.
  void serve() {
    while (true) {
      UniqueFd connection{::accept(listener_.get(), nullptr, nullptr)};
      if (!connection.valid()) return;
      char buffer[4096];
      const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (count <= 0) continue;
      const std::string received(buffer, static_cast<size_t>(count));
      {
        std::lock_guard lock(mutex_);
        // Keeps only the bytes of the first connection that sent any.
        if (first_request_.empty()) first_request_ = received;
      }
      const std::string answer = "echo:" + received;
      ::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string first_request_;
};

// Sends `request` through the proxy's socket, then `then` once the proxy answered, and returns
// everything that came back until the connection closed.
std::string ask(const std::string& socket_path, const std::string& request,
                const std::string& then = "") {
  // A failed connect is returned as the answer text, so the caller's comparison fails and shows
  // why.
  UniqueFd connection{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return "cannot connect: " + std::string(std::strerror(errno));
  }
  ::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  bool sent_then = then.empty();
  while (true) {
    const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (count <= 0) return received;
    received.append(buffer, static_cast<size_t>(count));
    // The blank line ends the proxy's answer head, so the follow-up is sent only after the proxy
    // answered. The whole buffer is searched, so a blank line split across two reads is still
    // found.
    if (!sent_then && received.find("\r\n\r\n") != std::string::npos) {
      ::send(connection.get(), then.data(), then.size(), MSG_NOSIGNAL);
      sent_then = true;
    }
  }
}

std::string connect_request(const std::string& authority) {
  return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

struct Blocked {
  std::mutex mutex;
  std::vector<std::string> reported;
  // The callback captures this, so a Blocked must outlive every proxy given it; the mutex guards
  // against calls from the proxy's connection threads.
  NetworkProxy::BlockedCallback callback() {
    return [this](const std::string& host, int port) {
      std::lock_guard lock(mutex);
      reported.push_back("Blocked network access to " + host + ":" + std::to_string(port));
    };
  }
};

class NetworkProxyTest : public ::testing::Test {
 protected:
  // runtime_ is declared before runtime_env_, so the folder exists before XDG_RUNTIME_DIR is
  // pointed at it.
  TempDir runtime_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path()};
  EchoServer listed_;
  EchoServer unlisted_;
  Blocked blocked_;
};

TEST_F(NetworkProxyTest, TunnelsToAListedHostAndRefusesAnUnlistedOneOnce) {
  const std::string listed = "127.0.0.1:" + std::to_string(listed_.port());
  const std::string unlisted = "127.0.0.1:" + std::to_string(unlisted_.port());
  auto proxy =
      NetworkProxy::start({.provider_hosts = {}, .user_hosts = {listed}}, blocked_.callback());
  ASSERT_TRUE(proxy) << proxy.error();

  struct stat info {};
  ASSERT_EQ(::stat((*proxy)->socket_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(ask((*proxy)->socket_path(), connect_request(listed), "ping"),
            "HTTP/1.1 200 Connection established\r\n\r\necho:ping");
  // Both attempts at the same unlisted host:port get 403, yet only one report is expected below,
  // because reporting is once per proxy per host:port.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string answer = ask((*proxy)->socket_path(), connect_request(unlisted), "ping");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
    EXPECT_NE(answer.find("Blocked network access to " + unlisted), std::string::npos) << answer;
  }
  // Nothing reached the unlisted server, so the refusal came before any bytes were forwarded.
  EXPECT_EQ(unlisted_.first_request(), "");
  EXPECT_EQ(blocked_.reported, std::vector<std::string>{"Blocked network access to " + unlisted});

  const std::string path = (*proxy)->socket_path();
  (*proxy)->stop();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// This machine's own services open only through the user's list, by address or as "localhost":
// the providers' table never opens them, whatever a name resolves to.
TEST_F(NetworkProxyTest, OpensLoopbackOnlyThroughTheUsersList) {
  const std::string port = std::to_string(listed_.port());
  const struct {
    std::string name;
    ProxyRules rules;
    std::string target;
    bool passes;
  } cases[] = {
      {"address listed", {{}, {"127.0.0.1:" + port}}, "127.0.0.1:" + port, true},
      {"localhost listed", {{}, {"localhost:" + port}}, "localhost:" + port, true},
      {"other port of a listed address", {{}, {"127.0.0.1:" + port}}, "127.0.0.2:" + port, false},
      {"host without port means 443 and 80", {{}, {"127.0.0.1"}}, "127.0.0.1:" + port, false},
      {"loopback in the providers' table",
       {{"localhost:" + port, "127.0.0.1:" + port}, {}},
       "localhost:" + port,
       false},
      {"address reached by another name", {{}, {"localhost:" + port}}, "127.0.0.1:" + port, false},
      {"unspecified address", {{}, {}}, "0.0.0.0:" + port, false},
  };
  // Each case starts its own proxy, so neither rules nor reports carry over; SCOPED_TRACE names
  // the case in a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = NetworkProxy::start(c.rules, blocked_.callback());
    ASSERT_TRUE(proxy) << proxy.error();
    const std::string answer = ask((*proxy)->socket_path(), connect_request(c.target), "ping");
    if (c.passes) {
      EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\necho:ping");
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
    }
  }
}

TEST_F(NetworkProxyTest, PassesAPlainRequestInOriginFormWithoutTheProxysHeaders) {
  const std::string listed = "127.0.0.1:" + std::to_string(listed_.port());
  auto proxy = NetworkProxy::start({{}, {listed}}, blocked_.callback());
  ASSERT_TRUE(proxy) << proxy.error();
  const std::string answer =
      ask((*proxy)->socket_path(), "GET http://" + listed + "/v1/models?x=1 HTTP/1.1\r\nHost: " +
                                       listed + "\r\nProxy-Authorization: Basic c2VjcmV0\r\n\r\n");
  const std::string forwarded = "GET /v1/models?x=1 HTTP/1.1\r\nHost: " + listed + "\r\n\r\n";
  EXPECT_EQ(listed_.first_request(), forwarded);
  EXPECT_EQ(answer, "echo:" + forwarded);

  for (const std::string& unusable :
       {std::string("GET /relative HTTP/1.1\r\n\r\n"),
        std::string("CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n"),
        std::string("GET https://" + listed + "/ HTTP/1.1\r\n\r\n")}) {
    const std::string refused = ask((*proxy)->socket_path(), unusable);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << unusable;
  }
  EXPECT_TRUE(blocked_.reported.empty());
}

TEST(ProviderHosts, NameEachToolsOwnApiAndEveryOneForAnUnknownProgram) {
  // A full path selects the same tool as its bare name, and one tool's list leaves out another
  // tool's API host.
  const auto claude = provider_hosts_for("/usr/local/bin/claude");
  EXPECT_NE(std::find(claude.begin(), claude.end(), "api.anthropic.com"), claude.end());
  EXPECT_EQ(std::find(claude.begin(), claude.end(), "api.openai.com"), claude.end());
  const auto codex = provider_hosts_for("codex");
  EXPECT_NE(std::find(codex.begin(), codex.end(), "chatgpt.com"), codex.end());
  const auto gemini = provider_hosts_for("gemini");
  for (const char* host : {"generativelanguage.googleapis.com", "oauth2.googleapis.com",
                           "cloudcode-pa.googleapis.com"}) {
    EXPECT_NE(std::find(gemini.begin(), gemini.end(), host), gemini.end()) << host;
  }
  // An unrecognised program gets the hosts of every tool together.
  const auto custom = provider_hosts_for("./my-agent.sh");
  for (const char* host :
       {"api.anthropic.com", "api.openai.com", "generativelanguage.googleapis.com"}) {
    EXPECT_NE(std::find(custom.begin(), custom.end(), host), custom.end()) << host;
  }
}

}  // namespace
}  // namespace zarn

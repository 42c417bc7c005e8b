#include "sandbox/sandbox_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "sandbox/network_proxy.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::run_zarn;
using testing::ScopedEnv;
using testing::TempDir;

// A server on 127.0.0.1 of this (the outer) network namespace that answers "pong".
class PongServer {
 public:
  // The accept loop runs on its own thread until accept fails, which the destructor causes. Each
  // connection gets at most one "pong\n" reply, sent only after some bytes arrive, and is then
  // closed.
  PongServer() {
    auto listening = testing::listen_on_loopback();
    listener_ = std::move(listening.socket_fd);
    port_ = listening.port;
    thread_ = std::thread([this] {
      while (true) {
        UniqueFd connection{::accept(listener_.get(), nullptr, nullptr)};
        if (!connection.valid()) return;
        char buffer[256];
        if (::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
          ::send(connection.get(), "pong\n", 5, MSG_NOSIGNAL);
        }
      }
    });
  }
  // Shutting the listener down makes the blocked accept return an error, so the thread's loop ends
  // and join can return.
  ~PongServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
};

// What a tool inside the sandbox does: asks its HTTP proxy for a tunnel and talks through it.
std::string tunnel_script(int port) {
  // The script exits 90 when it cannot reach the relay's port and 7 otherwise, so exit code 7
  // shows the connection was made. After a 200 status, the blank line read takes the end of the
  // proxy's response headers before "ping" is sent.
  return "exec 3<>/dev/tcp/127.0.0.1/3128 || exit 90\n"
         "printf 'CONNECT 127.0.0.1:" +
         std::to_string(port) +
         " HTTP/1.1\\r\\n\\r\\n' >&3\n"
         "IFS= read -r status <&3; echo \"status: $status\"\n"
         "case $status in *' 200 '*)\n"
         "  IFS= read -r blank <&3\n"
         "  printf 'ping\\n' >&3\n"
         "  IFS= read -r answer <&3; echo \"answer: $answer\";;\n"
         "esac\n"
         "exit 7\n";
}

// The relay runs in a network namespace of its own whose loopback starts down, as a confined
// run's does; the proxy and the servers stay outside, reached only through the socket.
TEST(SandboxRelay, CarriesTheCommandsConnectionsToTheProxyAndEndsWithItsStatus) {
  TempDir runtime;
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path()};
  // Only listed's port is in the proxy's allow list, so unlisted is the target whose refusal
  // should be reported.
  PongServer listed, unlisted;
  std::vector<std::string> blocked;
  std::mutex blocked_mutex;
  // The block callback may run on proxy threads, so the vector is guarded by the mutex.
  auto proxy = NetworkProxy::start({{}, {"127.0.0.1:" + std::to_string(listed.port())}},
                                   [&](const std::string& host, int port) {
                                     std::lock_guard lock(blocked_mutex);
                                     blocked.push_back(host + ":" + std::to_string(port));
                                   });
  ASSERT_TRUE(proxy) << proxy.error();

  // Each case holds the target server, the status line the script should print (read keeps its
  // carriage return), and the answer line. The answer is empty for a refusal because the script's
  // case body is skipped.
  for (const auto& [server, status, answer] :
       {std::tuple{&listed, "HTTP/1.1 200 Connection established\r", "answer: pong\n"},
        std::tuple{&unlisted, "HTTP/1.1 403 Forbidden\r", ""}}) {
    // --map-root-user makes the relay root inside its own user namespace so it can bring loopback
    // up; --net gives it a loopback that starts down.
    auto result = run_process({.program = "unshare",
                               .args = {"--user", "--map-root-user", "--net", "--", ZARN_BINARY,
                                        "sandbox-relay", (*proxy)->socket_path(), "3128", "--",
                                        "bash", "-c", tunnel_script(server->port())},
                               .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 7) << result->standard_error;
    EXPECT_EQ(result->standard_output, std::string("status: ") + status + "\n" + answer)
        << result->standard_error;
  }
  std::lock_guard lock(blocked_mutex);
  // Exactly one refusal is expected: the unlisted server's address.
  EXPECT_EQ(blocked, std::vector<std::string>{"127.0.0.1:" + std::to_string(unlisted.port())});
}

// Each list lacks something the relay needs: the "--" separator, a usable port (0), or a command
// after "--". The marker file shows whether touch ever ran.
TEST(SandboxRelay, RefusesArgumentsItCannotUseWithoutRunningTheCommand) {
  TempDir scratch;
  const std::string marker = scratch / "ran";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sandbox-relay", "/nowhere.sock", "3128", "touch", marker},
           {"sandbox-relay", "/nowhere.sock", "0", "--", "touch", marker},
           {"sandbox-relay", "/nowhere.sock", "3128", "--"}}) {
    const auto result = run_zarn(args);
    EXPECT_EQ(result.exit_code, 125);
    EXPECT_FALSE(result.standard_error.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace zarn

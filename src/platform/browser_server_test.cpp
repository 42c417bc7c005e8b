// The browser door under strain, against the real `zarn serve`: tabs here are WebSocket clients
// with the token, as a page would be; the server is a child process, so its descriptor limit,
// memory and children can be watched from outside.
#include "platform/browser_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "core/json.h"
#include "platform/outbound_queue.h"
#include "support/event_recorder.h"
#include "support/test_support.h"
#include "util/unique_fd.h"

extern char** environ;

namespace zarn {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using testing::TempDir;

using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// `zarn serve --port 0` with a home and data folder of its own, optionally behind a launcher
// such as prlimit. Stopped with SIGTERM (SIGKILL if that does not end it) on destruction.
class ServeProcess {
 public:
  ServeProcess(const std::string& home, std::vector<std::string> launcher = {},
               const std::string& path_prefix = {}) {
    std::vector<std::string> command = std::move(launcher);
    command.insert(command.end(), {ZARN_BINARY, "serve", "--port", "0"});
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("HOME=") || text.starts_with("ZARN_DATA_DIR=") ||
          text.starts_with("SHELL=")) {
        continue;
      }
      if (text.starts_with("PATH=") && !path_prefix.empty()) {
        environment.push_back("PATH=" + path_prefix + ":" + std::string(text.substr(5)));
        continue;
      }
      environment.emplace_back(text);
    }
    environment.push_back("HOME=" + home);
    environment.push_back("ZARN_DATA_DIR=" + home + "/data");
    environment.push_back("SHELL=/bin/sh");

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    UniqueFd read_end(output[0]);
    UniqueFd write_end(output[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start zarn serve");
    write_end.reset();

    std::string line;
    const auto deadline = Clock::now() + 30s;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd readable{read_end.get(), POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
      if (got <= 0) break;
      line.append(chunk, static_cast<size_t>(got));
    }
    std::smatch match;
    static const std::regex kAddress(
        R"(Zarn is running at http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))");
    if (!std::regex_search(line, match, kAddress)) {
      throw std::runtime_error("zarn serve printed: " + line);
    }
    port = static_cast<uint16_t>(std::stoi(match[1]));
    token = match[2];
    output_ = std::move(read_end);
  }
  ~ServeProcess() { stop(); }

  // True when SIGTERM alone ended it.
  bool stop() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 250 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return ended;
  }

  pid_t pid() const { return pid_; }

  long resident_kilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  std::vector<std::string> descriptor_targets(pid_t pid) const {
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code link_error;
      targets.push_back(std::filesystem::read_symlink(entry.path(), link_error).string());
    }
    return targets;
  }

  // The processes whose parent is the server.
  std::vector<pid_t> children() const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      std::getline(stat, text);
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent == pid_) found.push_back(std::stoi(name));
    }
    return found;
  }

  uint16_t port = 0;
  std::string token;

 private:
  pid_t pid_ = -1;
  UniqueFd output_;
};

// One browser tab's bridge: calls out, frames in. Reads wait at most the time given, so a server
// that stops answering fails the test instead of hanging it.
class Tab {
 public:
  explicit Tab(const ServeProcess& server) : socket_(io_) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    beast::get_lowest_layer(socket_).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port));
    socket_.set_option(websocket::stream_base::decorator([host](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://" + host);
    }));
    socket_.read_message_max(256 * 1024 * 1024);
    bool done = false;
    beast::error_code error;
    socket_.async_handshake(host, "/bridge?token=" + server.token, [&](beast::error_code result) {
      error = result;
      done = true;
    });
    io_.run_for(5s);
    if (!done) throw std::runtime_error("the WebSocket upgrade got no answer");
    if (error) throw std::runtime_error("the WebSocket upgrade failed: " + error.message());
  }

  void send_text(const std::string& text) {
    socket_.text(true);
    socket_.write(net::buffer(text));
  }

  int send(const std::string& command, const Json& arguments) {
    const int id = next_id_++;
    socket_.text(true);
    socket_.write(net::buffer(Json{{"id", id}, {"cmd", command}, {"args", arguments}}.dump()));
    return id;
  }

  // The answer to call `id`, reading (and keeping) whatever comes before it.
  std::optional<Json> answer(int id, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!answers_.contains(id)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || !read_frame(left)) return std::nullopt;
    }
    return answers_.at(id);
  }

  Json call(const std::string& command, const Json& arguments) {
    const int id = send(command, arguments);
    auto reply = answer(id);
    if (!reply) throw std::runtime_error("no answer to " + command);
    return *reply;
  }

  // False on a timeout or when the connection ended (closed() tells which).
  bool read_frame(std::chrono::milliseconds limit) {
    bool done = false;
    beast::error_code error;
    socket_.async_read(buffer_, [&](beast::error_code result, size_t) {
      error = result;
      done = true;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      beast::get_lowest_layer(socket_).cancel();
      io_.restart();
      io_.run();
      return false;
    }
    if (error) {
      closed_ = true;
      return false;
    }
    const Json frame = Json::parse(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    for (const Json& message : frame.is_array() ? frame : Json::array({frame})) {
      if (message.contains("id") && message["id"].is_null()) {
        refusals_.push_back(message.value("error", ""));
      } else if (message.contains("id")) {
        answers_[message["id"].get<int>()] = message;
      } else if (message.value("event", "") == "pty-output") {
        const auto& payload = message["payload"];
        terminal_[payload["card_id"].get<std::string>()] +=
            testing::decode_base64(payload["data"].get<std::string>());
      } else if (message.contains("event")) {
        events_.push_back(message);
      }
    }
    return true;
  }

  const std::string& terminal(const std::string& card) { return terminal_[card]; }
  bool closed() const { return closed_; }
  // The errors answered to messages that could not name their call.
  const std::vector<std::string>& refusals() const { return refusals_; }
  size_t answers_received() const { return answers_.size(); }
  // Every event but the terminals' output, in order, as {event, payload}.
  const std::vector<Json>& events() const { return events_; }

  // Reads until an event named `name` came.
  bool wait_for_event(std::string_view name, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    const auto came = [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [&](const Json& event) { return event["event"] == name; });
    };
    while (!came()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || !read_frame(left)) return false;
    }
    return true;
  }

 private:
  net::io_context io_;
  websocket::stream<beast::tcp_stream> socket_;
  beast::flat_buffer buffer_;
  int next_id_ = 1;
  std::map<int, Json> answers_;
  std::map<std::string, std::string> terminal_;
  std::vector<std::string> refusals_;
  std::vector<Json> events_;
  bool closed_ = false;
};

// The card's login shell, started through the tab; the answer to the call.
Json spawn_shell(Tab& tab, const std::string& card, const std::string& cwd) {
  return tab.call("spawn_card_pty_shell", Json{{"cardId", card}, {"cwd", cwd}});
}

class BrowserDoor : public ::testing::Test {
 protected:
  TempDir home;
};

TEST_F(BrowserDoor, APasteIntoAProgramThatNeverReadsHoldsUpNoOtherTab) {
  ServeProcess server(home.path());
  Tab paster(server);
  Tab other(server);
  ASSERT_EQ(spawn_shell(paster, "paste", home.path()), (Json{{"id", 1}, {"ok", nullptr}}));
  paster.call("write_card_pty", Json{{"cardId", "paste"}, {"data", "exec sleep 60\n"}});
  std::this_thread::sleep_for(500ms);

  const auto pasted = paster.send("write_card_pty",
                                  Json{{"cardId", "paste"}, {"data", std::string(64 * 1024, 'p')}});
  ASSERT_EQ(::mkfifo((home / "import.json").c_str(), 0600), 0);
  const struct {
    std::string command;
    Json arguments;
    Json expected;
  } cases[] = {
      {"is_card_pty_alive", Json{{"cardId", "paste"}}, Json{{"ok", true}}},
      {"read_text_file", Json{{"path", home / "import.json"}},
       Json{{"error", "Not a regular file: " + (home / "import.json")}}},
      {"get_demo_calculator_path", Json::object(), nullptr},
  };
  for (const auto& c : cases) {
    const auto started = Clock::now();
    const int id = other.send(c.command, c.arguments);
    const auto reply = other.answer(id, 5s);
    ASSERT_TRUE(reply) << c.command << " got no answer while the paste waited";
    EXPECT_LT(Clock::now() - started, 1s) << c.command;
    if (!c.expected.is_null()) {
      Json expected = Json{{"id", id}};
      expected.update(c.expected);
      EXPECT_EQ(*reply, expected);
    }
  }
  const auto paste_answer = paster.answer(pasted, 5s);
  ASSERT_TRUE(paste_answer);
  EXPECT_EQ((*paste_answer)["ok"], nullptr) << *paste_answer;
  EXPECT_TRUE(server.stop()) << "SIGTERM did not end the server";
}

TEST_F(BrowserDoor, AFrameNestedTooDeeplyIsRefusedAndTheTabCarriesOn) {
  ServeProcess server(home.path());
  Tab tab(server);
  tab.send_text(std::string(100000, '['));
  const auto reply = tab.call("get_demo_calculator_path", Json::object());
  EXPECT_TRUE(reply.contains("ok")) << reply;
  EXPECT_EQ(tab.refusals(), std::vector<std::string>{"Invalid message: nested too deeply"});
  EXPECT_TRUE(server.stop()) << "SIGTERM did not end the server";
}

// JSON.stringify writes half of a character as an escape the parser refuses; the call is still
// answered under its own id, never with an answer the page cannot match.
TEST_F(BrowserDoor, ACallHoldingALoneSurrogateIsAnsweredUnderItsId) {
  ServeProcess server(home.path());
  Tab tab(server);
  tab.send_text(R"({"id":41,"cmd":"event.emit","args":{"event":"zarn-test",)"
                R"("payload":"a\ud800b\ud83d\ude00c\udc00\\ud800"}})");
  const auto reply = tab.answer(41);
  ASSERT_TRUE(reply) << "no answer under the call's id";
  EXPECT_EQ(*reply, (Json{{"id", 41}, {"ok", nullptr}}));
  ASSERT_TRUE(tab.wait_for_event("zarn-test"));
  EXPECT_EQ(tab.events().back()["payload"],
            "a\xEF\xBF\xBD"
            "b\xF0\x9F\x98\x80"
            "c\xEF\xBF\xBD\\ud800");
  EXPECT_EQ(tab.refusals(), std::vector<std::string>{});
}

// A drop onto the window, a terminal's output, a run's end and a store's change are told by Zarn
// alone: a page raising one would make every other page act on it (attach any file, say).
TEST_F(BrowserDoor, APageCannotRaiseTheEventsOnlyZarnRaises) {
  ServeProcess server(home.path());
  Tab attacker(server);
  Tab other(server);
  const Json paths{{"paths", Json::array({home / ".ssh/id_rsa"})}, {"refused", Json::array()}};
  for (const std::string event :
       {"window-file-drop", "agent-complete", "pty-output", "store-changed", "agent-output"}) {
    const Json reply = attacker.call("event.emit", Json{{"event", event}, {"payload", paths}});
    EXPECT_EQ(reply.value("error", ""), "Invalid argument `event` for command `event.emit`: `" +
                                            event +
                                            "` is raised only by Zarn itself, not by a page")
        << reply;
  }
  // Events reach every tab in order: whatever came before this one has come.
  EXPECT_EQ(attacker.call("event.emit", Json{{"event", "zarn-test"}, {"payload", 1}}),
            (Json{{"id", 6}, {"ok", nullptr}}));
  ASSERT_TRUE(other.wait_for_event("zarn-test"));
  EXPECT_EQ(other.events(), (std::vector<Json>{{{"event", "zarn-test"}, {"payload", 1}}}));
}

TEST_F(BrowserDoor, IdleConnectionsWithoutTheTokenLockOutNoTab) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_GE(own.rlim_cur, 2048u) << "the test itself needs descriptors for its idle connections";

  ServeProcess server(home.path(), {"prlimit", "--nofile=1024:1024", "--"});
  testing::init_repository(home / "project");
  net::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.emplace_back(io);
    idle.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port));
  }

  const auto started = Clock::now();
  Tab tab(server);
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(tab.call("validate_git_repository", Json{{"projectPath", home / "project"}}),
            (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(tab.call("get_default_branch", Json{{"projectPath", home / "project"}}),
            (Json{{"id", 2}, {"ok", "main"}}));

  // Connections that never upgrade are closed by the deadline; the server keeps few descriptors.
  EXPECT_TRUE(eventually([&] { return server.descriptor_targets(server.pid()).size() < 32; }, 8s))
      << server.descriptor_targets(server.pid()).size() << " descriptors open";
  EXPECT_EQ(tab.call("get_default_branch", Json{{"projectPath", home / "project"}})["ok"], "main");
}

// A git run and a card's shell, each started while a tab is connected, hold only their own
// descriptors: neither the listening socket nor the tab's connection.
TEST_F(BrowserDoor, NoSocketIsInheritedByAChild) {
  const std::string git_fds = home / "git-fds.txt";
  std::string real_git = testing::run_checked(home.path(), {"sh", "-c", "command -v git"});
  real_git.erase(real_git.find_last_not_of('\n') + 1);
  // A git that first writes down its descriptors.
  testing::write_script(home / "bin/git",
                        "ls -l /proc/$$/fd > '" + git_fds + "'\nexec " + real_git + " \"$@\"\n");
  testing::init_repository(home / "project");
  ServeProcess server(home.path(), {}, home / "bin");
  Tab tab(server);
  tab.call("validate_git_repository", Json{{"projectPath", home / "project"}});
  const std::string listed = testing::read_file(git_fds);
  EXPECT_NE(listed.find("0 -> "), std::string::npos) << listed;
  EXPECT_EQ(listed.find("socket:"), std::string::npos) << "git inherited a socket:\n" << listed;

  spawn_shell(tab, "fds", home.path());
  std::vector<pid_t> children;
  ASSERT_TRUE(eventually(
      [&] {
        children = server.children();
        return !children.empty();
      },
      5s));
  std::this_thread::sleep_for(300ms);  // past the exec
  for (pid_t child : children) {
    for (const auto& target : server.descriptor_targets(child)) {
      EXPECT_FALSE(target.starts_with("socket:")) << "child " << child << " holds " << target;
    }
  }
}

long peak_while(const ServeProcess& server, const std::function<bool()>& running,
                std::chrono::milliseconds limit) {
  long peak = server.resident_kilobytes();
  const auto deadline = Clock::now() + limit;
  while (running() && Clock::now() < deadline) {
    peak = std::max(peak, server.resident_kilobytes());
    std::this_thread::sleep_for(20ms);
  }
  return std::max(peak, server.resident_kilobytes());
}

// Terminal bytes go only to a tab that shows that card's terminal; it says so, and can stop.
TEST_F(BrowserDoor, OnlyATabShowingATerminalGetsItsBytes) {
  ServeProcess server(home.path());
  Tab showing(server);
  Tab board(server);
  EXPECT_EQ(showing.call(std::string(kShowTerminalsCommand), Json{{"cardIds", {"shown"}}})["ok"],
            nullptr);
  spawn_shell(board, "shown", home.path());
  board.call("write_card_pty", Json{{"cardId", "shown"}, {"data", "echo MARK-$((20+22))\n"}});
  ASSERT_TRUE(eventually(
      [&] {
        showing.read_frame(200ms);
        return showing.terminal("shown").find("MARK-42") != std::string::npos;
      },
      20s));
  // An answer sent after the output leaves after it: the board tab has read all it was sent.
  board.call("is_card_pty_alive", Json{{"cardId", "shown"}});
  EXPECT_EQ(board.terminal("shown"), "");

  EXPECT_EQ(
      showing.call(std::string(kShowTerminalsCommand), Json{{"cardIds", Json::array()}})["ok"],
      nullptr);
  showing.call("write_card_pty", Json{{"cardId", "shown"}, {"data", "echo LATER-$((1+1))\n"}});
  std::this_thread::sleep_for(500ms);
  showing.call("is_card_pty_alive", Json{{"cardId", "shown"}});
  EXPECT_EQ(showing.terminal("shown").find("LATER-2"), std::string::npos);

  const Json refused =
      showing.call(std::string(kShowTerminalsCommand), Json{{"cardIds", {"../etc"}}});
  EXPECT_EQ(refused["error"],
            "Invalid argument `cardIds` for command `bridge.show_terminals`: expected a list of at "
            "most 64 card ids");
}

// A tab that stops reading costs the server a bounded amount, whatever flows meanwhile: its
// terminal output is replaced by a replay once it reads again, and when it stops taking answers
// it is let go instead of grown.
TEST_F(BrowserDoor, ATabThatStopsReadingIsBoundedThenReplayedOrLetGo) {
  // AddressSanitizer keeps freed memory in quarantine, so the server's size says nothing there.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kGrowthCapKilobytes = std::numeric_limits<long>::max();
#else
  constexpr long kGrowthCapKilobytes = 64 * 1024;
#endif
  ServeProcess server(home.path());
  Tab stalled(server);
  stalled.call(std::string(kShowTerminalsCommand), Json{{"cardIds", {"flood"}}});
  spawn_shell(stalled, "flood", home.path());
  std::this_thread::sleep_for(300ms);
  const long baseline = server.resident_kilobytes();

  // 100 MB of output while the tab reads nothing.
  stalled.send("write_card_pty",
               Json{{"cardId", "flood"},
                    {"data",
                     "head -c 100000000 /dev/zero | tr '\\0' x; echo FLOOD-$((1+1))END; "
                     "touch flood-done\n"}});
  const long flood_peak = peak_while(
      server, [&] { return !std::filesystem::exists(home / "flood-done"); }, 120s);
  ASSERT_TRUE(std::filesystem::exists(home / "flood-done"));
  std::cout << "server RSS while a stalled tab missed 100 MB of output: " << baseline << " kB -> "
            << flood_peak << " kB\n";
  EXPECT_LT(flood_peak - baseline, kGrowthCapKilobytes);

  // Reading again, the tab gets the marker and the session's latest output, up to its end.
  ASSERT_TRUE(eventually(
      [&] {
        stalled.read_frame(200ms);
        return stalled.terminal("flood").find("FLOOD-2END") != std::string::npos;
      },
      30s));
  const std::string& seen = stalled.terminal("flood");
  EXPECT_NE(seen.find(std::string(kTerminalSkipMarker)), std::string::npos);
  EXPECT_LT(seen.size(), 8u * 1024 * 1024) << "the tab was sent what it had missed";

  // Answers of about 700 kB each (the session's buffer), asked for and never read.
  Tab greedy(server);
  const long before_answers = server.resident_kilobytes();
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) greedy.send("get_card_pty_buffer", Json{{"cardId", "flood"}});
  const long answers_peak = peak_while(
      server, [] { return true; }, 4s);
  std::cout << "server RSS while a tab did not read " << kCalls << " answers: " << before_answers
            << " kB -> " << answers_peak << " kB\n";
  EXPECT_LT(answers_peak - before_answers, kGrowthCapKilobytes);
  while (greedy.read_frame(5s)) {
  }
  EXPECT_TRUE(greedy.closed()) << "the tab was neither disconnected nor did it time out";
  EXPECT_LT(greedy.answers_received(), static_cast<size_t>(kCalls));

  // The other tab is served as before.
  EXPECT_EQ(stalled.call("is_card_pty_alive", Json{{"cardId", "flood"}})["ok"], true);
}

}  // namespace
}  // namespace zarn

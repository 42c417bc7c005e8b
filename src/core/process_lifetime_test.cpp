// Whatever a card's agent started ends with Zarn, whichever way Zarn is stopped: a signal to
// `zarn serve`, Ctrl-C on `zarn call … --follow`, or a SIGKILL followed by the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "support/fixtures.h"
#include "support/git_environment.h"
#include "support/marked_processes.h"
#include "support/test_support.h"

extern char** environ;

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using namespace std::chrono_literals;
using testing::MarkedProcesses;
using testing::TempDir;

// The plain, nohup'd, signal-ignoring, setsid'd and double-forked children of the fixture.
constexpr size_t kLeftBehind = 5;

// The built `zarn` running in the background, its output going to files. Killed and reaped at
// the end if it is still running.
class BackgroundZarn {
 public:
  // Spawns the binary with exactly the given environment, built by child_environment. argv and
  // envp hold pointers into texts and environment, so those vectors must stay unchanged until
  // posix_spawn has returned; they are locals that last through the call.
  BackgroundZarn(const std::vector<std::string>& args, const std::string& folder,
                 const std::vector<std::pair<std::string, std::string>>& env)
      : output_(folder + "/zarn.out") {
    ProcessSpec spec;
    spec.env = env;
    std::vector<std::string> environment = child_environment(spec);
    std::vector<std::string> texts = {ZARN_BINARY};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so the child reads end-of-file instead of the test's terminal.
    // Standard output goes to a file that wait_for_line rereads, and standard error goes to
    // zarn.err beside it.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder + "/zarn.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::posix_spawn(&pid_, ZARN_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Kills only while nothing has been reaped yet: once wait_for_exit has collected the status, the
  // pid may already belong to another process.
  ~BackgroundZarn() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int signal_number) const { ::kill(pid_, signal_number); }

  // The wait status once it has ended within the time, else nothing.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 15s) {
    // Polls waitpid with WNOHANG every 10ms. The status is cached in exit_status_, so later calls
    // return it at once without calling waitpid again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = status;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return exit_status_;
  }

  // Waits for a line of its standard output that matches; gives its captures.
  std::optional<std::smatch> wait_for_line(const std::regex& pattern,
                                           std::chrono::milliseconds timeout = 15s) {
    // Each pass reopens the file and reads it from its first line, because zarn may still be
    // writing it; a line printed late is found on a later pass.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(output_);
      for (std::string line; std::getline(file, line);) {
        // Appending to a deque moves no earlier element, so the returned smatch keeps pointing
        // into text that lives as long as this object.
        lines_.push_back(line);
        std::smatch match;
        if (std::regex_match(lines_.back(), match, pattern)) return match;
      }
      // Cleared between passes because the next pass reads every line again.
      lines_.clear();
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  std::string output_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::deque<std::string> lines_;  // keeps the text a match points into
};

// One bridge connection to `zarn serve`, as a tab of the page has.
class BridgeClient {
 public:
  // Connects over TCP, then makes the WebSocket handshake to /bridge with the token in the query.
  // The Origin header names the server's own address, as the page served from it would.
  BridgeClient(uint16_t port, const std::string& token) {
    net::ip::tcp::resolver resolver(io_);
    net::connect(socket_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    socket_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set("Origin", origin); }));
    socket_.handshake("127.0.0.1:" + std::to_string(port), "/bridge?token=" + token);
  }

  // Sends one call and reads until its answer, skipping events.
  Json call(const std::string& command, const Json& arguments) {
    // Ids count up from 1 on each connection, so each answer can be matched to its call.
    const int id = next_id_++;
    socket_.write(net::buffer(Json{{"id", id}, {"cmd", command}, {"args", arguments}}.dump()));
    while (true) {
      beast::flat_buffer buffer;
      socket_.read(buffer);
      const Json message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      // A frame may carry one message or an array of them; a single message is wrapped so both are
      // scanned alike. Items without this id, such as events, are skipped, and the loop reads the
      // next frame.
      for (const Json& item : message.is_array() ? message : Json::array({message})) {
        if (item.is_object() && item.value("id", Json()) == id) return item;
      }
    }
  }

 private:
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> socket_{io_};
  int next_id_ = 1;
};

class ProcessLifetimeTest : public ::testing::Test {
 protected:
  ProcessLifetimeTest() {
    fs::create_directories(temp / "tmp");
    fs::create_directories(temp / "runtime");
    // The runtime directory is given mode 0700, owner only, as the XDG base directory rules
    // require of XDG_RUNTIME_DIR.
    fs::permissions(temp / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~ProcessLifetimeTest() override {
    // The loop keeps calling waitpid until it reports nothing more to collect for the keeper.
    for (const pid_t keeper : held_keepers) {
      ::kill(keeper, SIGKILL);
      // As its tracer, this process sees it end first.
      while (::waitpid(keeper, nullptr, __WALL) > 0) {
      }
    }
  }

  // Home, data, runtime and temporary directories all lie inside this test's temp directory, so
  // every zarn it starts works on state of its own.
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"HOME", temp / "home"},
            {"SHELL", "/bin/sh"},
            {"ZARN_DATA_DIR", temp / "data"},
            {"XDG_RUNTIME_DIR", temp / "runtime"},
            {"TMPDIR", temp / "tmp"}};
  }

  // Asks for port 0, then takes the actual port and the token from the address line zarn prints.
  // If no such line appears, a failure is recorded and port and token keep their old values.
  std::unique_ptr<BackgroundZarn> serve() {
    auto zarn = std::make_unique<BackgroundZarn>(std::vector<std::string>{"serve", "--port", "0"},
                                                 temp.path(), environment());
    auto address = zarn->wait_for_line(
        std::regex(R"(Zarn is running at http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))"));
    EXPECT_TRUE(address) << "zarn serve did not start";
    if (address) {
      port = static_cast<uint16_t>(std::stoi((*address)[1]));
      token = (*address)[2];
    }
    return zarn;
  }

  // Opens the card's terminal through the bridge and types the fixture's command into it.
  void start_tree_in_card_terminal() {
    BridgeClient bridge(port, token);
    // Uses card c1 for both calls. The typed line runs the tree fixture by its quoted path with
    // the mark, then waits until kLeftBehind processes are seen for "sleep".
    const Json opened =
        bridge.call("spawn_card_pty_shell", {{"cardId", "c1"}, {"cwd", temp / "home"}});
    ASSERT_FALSE(opened.contains("error")) << opened.dump();
    const Json typed =
        bridge.call("write_card_pty",
                    {{"cardId", "c1"}, {"data", "'" + agent + "' " + marked.mark() + " wait\n"}});
    ASSERT_FALSE(typed.contains("error")) << typed.dump();
    ASSERT_TRUE(marked.wait_for("sleep", kLeftBehind)) << marked.describe();
  }

  // The keepers (session leaders Zarn forks for each card) that are children of `zarn`.
  std::vector<pid_t> keepers_of(pid_t zarn) {
    // Scans /proc for numeric entries whose stat line names zarn-keeper. The fields are read after
    // the last ')' because a command name may itself hold spaces or ')'. For example, "123
    // (zarn-keeper) S 456 …" gives state S and parent 456.
    std::vector<pid_t> keepers;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line) || line.find("(zarn-keeper)") == std::string::npos) continue;
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent == zarn) keepers.push_back(std::stoi(name));
    }
    return keepers;
  }

  testing::ScopedGitEnvironment git_environment;
  TempDir temp;
  const std::string agent = testing::install_fixture("tree-agent", temp / "home/bin");
  MarkedProcesses marked;
  std::vector<pid_t> held_keepers;  // traced by this test; killed and reaped at the end
  uint16_t port = 0;
  std::string token;
};

// Each signal gets a fresh serve, since the previous one has exited; marked is shared, so each
// round must end with none of its processes left.
TEST_F(ProcessLifetimeTest, ASignalToZarnServeEndsEveryCardsTree) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    auto zarn = serve();
    start_tree_in_card_terminal();
    zarn->signal(signal_number);
    const auto status = zarn->wait_for_exit();
    ASSERT_TRUE(status) << "zarn serve did not stop";
    // WIFEXITED is true only when zarn ended through its own exit, not through the signal's
    // default action.
    EXPECT_TRUE(WIFEXITED(*status)) << "it ended by the signal instead of stopping";
    EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
  }
}

TEST_F(ProcessLifetimeTest, ZarnServeStartedUnderNohupOutlivesItsTerminal) {
  std::unique_ptr<BackgroundZarn> zarn;
  {
    // As nohup starts it: SIGHUP ignored, which the program inherits.
    struct sigaction ignore {
    }, previous{};
    // SIGHUP is ignored only around the spawn. posix_spawn with no attributes passes an ignored
    // disposition on through exec, and the test's own disposition is restored right after.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &previous);
    zarn = serve();
    ::sigaction(SIGHUP, &previous, nullptr);
  }
  start_tree_in_card_terminal();
  zarn->signal(SIGHUP);
  // Still running after 500ms counts as having survived the hangup.
  EXPECT_FALSE(zarn->wait_for_exit(500ms)) << "zarn serve stopped on SIGHUP under nohup";
  // The card's trees must survive the hangup too, not only zarn.
  EXPECT_GE(marked.live().size(), kLeftBehind) << marked.describe();
  // SIGTERM still stops it under nohup, and its trees must go with it.
  zarn->signal(SIGTERM);
  ASSERT_TRUE(zarn->wait_for_exit());
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
}

TEST_F(ProcessLifetimeTest, CtrlCOnAFollowedRunCancelsItAndLeavesNothing) {
  const std::string project = temp / "app";
  testing::init_repository(project);
  testing::install_fixture("fake-agent", temp / "home/.local/bin");
  // The prompt is the tree fixture's marked command line, so the prompt file holds the mark that
  // the scan below searches for.
  const Json run = {{"cardId", "c1"},
                    {"projectPath", project},
                    {"branchName", "zarn/c1"},
                    {"baseBranch", "main"},
                    {"agentCommand", "fake-agent \"{{prompt}}\""},
                    {"agentPrompt", "'" + agent + "' " + marked.mark() + " wait"},
                    {"agentBinary", "fake-agent"}};
  BackgroundZarn zarn({"call", "execute_agent_task", run.dump(), "--follow", "agent-complete"},
                      temp.path(), environment());
  ASSERT_TRUE(marked.wait_for("sleep", kLeftBehind)) << marked.describe();
  zarn.signal(SIGINT);
  const auto status = zarn.wait_for_exit();
  ASSERT_TRUE(status) << "zarn call did not stop";
  // 128 + SIGINT, that is 130, is the shell's code for a death by SIGINT; here zarn must report it
  // through a normal exit.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGINT);
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
  // The run completed as cancelled, and its prompt file (which holds the mark) is gone.
  EXPECT_TRUE(zarn.wait_for_line(std::regex(R"(.*"agent-complete".*"cancelled":true.*)"), 1s));
  // Every regular file under the temp directory, except those under a .git directory, is searched
  // for the mark.
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
    if (!entry.is_regular_file() || entry.path().string().find("/.git/") != std::string::npos) {
      continue;
    }
    EXPECT_EQ(testing::read_file(entry.path()).find(marked.mark()), std::string::npos)
        << "left behind: " << entry.path();
  }
}

TEST_F(ProcessLifetimeTest, AKilledZarnLeavesNothingRunning) {
  auto zarn = serve();
  start_tree_in_card_terminal();
  // SIGKILL gives zarn no chance to act, and no next start follows, so the trees must end without
  // its help.
  zarn->signal(SIGKILL);
  ASSERT_TRUE(zarn->wait_for_exit());
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
}

TEST_F(ProcessLifetimeTest, TheNextStartEndsWhatAKilledZarnLeftBehind) {
  auto zarn = serve();
  start_tree_in_card_terminal();
  // A keeper that cannot act (held by this test as its tracer: neither the hangup nor its own
  // check for Zarn's end wakes it) leaves its tree to the record.
  const std::vector<pid_t> keepers = keepers_of(zarn->pid());
  ASSERT_EQ(keepers.size(), 1u);
  // PTRACE_SEIZE attaches without stopping the keeper. PTRACE_INTERRUPT then stops it, and waitpid
  // collects that stop, so the keeper is held before zarn is killed.
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, keepers[0], nullptr, nullptr), 0) << std::strerror(errno);
  // Recorded straight after attaching, so the fixture's destructor kills and reaps the keeper even
  // if a later assertion fails.
  held_keepers = keepers;
  ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, keepers[0], nullptr, nullptr), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(keepers[0], &status, __WALL), keepers[0]);
  zarn->signal(SIGKILL);
  ASSERT_TRUE(zarn->wait_for_exit());
  // Gives the trees time to end, if anything were going to end them, before checking that they are
  // still running.
  std::this_thread::sleep_for(500ms);
  ASSERT_GE(marked.live().size(), kLeftBehind) << "nothing was left for the next start to end";

  // A fresh zarn, the first start after the kill. It must answer that the card's terminal is not
  // alive, and the trees left behind must be gone afterwards.
  const auto next =
      testing::run_zarn({"call", "is_card_pty_alive", R"({"cardId":"c1"})"}, environment());
  EXPECT_EQ(next.standard_output, "false\n") << next.standard_error;
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
}

}  // namespace
}  // namespace zarn

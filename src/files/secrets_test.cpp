#include "files/secrets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "core/dispatcher.h"
#include "core/events.h"
#include "files/files_commands.h"
#include "support/fake_session_bus.h"
#include "support/test_support.h"
#include "util/process.h"

namespace zarn {
namespace {

using testing::run_checked;
using testing::run_zarn;
using testing::TempDir;

// These tests write real items, so they must reach the throwaway keyring that
// tests/run-with-keyring provides (ctest runs this binary through it), never the user's own.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* marker = std::getenv("ZARN_TEST_KEYRING");
    if (marker == nullptr || std::string(marker) != "1") {
      GTEST_FAIL() << "run this binary through tests/run-with-keyring (ctest does)";
    }
  }
};

std::string stored_outside(const std::string& key) {
  return run_checked("/", {"secret-tool", "lookup", "service", kSecretServiceName, "account", key});
}

TEST_F(Secrets, SetGetOverwriteDelete) {
  ASSERT_TRUE(secret_set("api-token", "first value"));
  ASSERT_TRUE(secret_set("other", "caf\xC3\xA9 \xF0\x9F\x94\x91"));
  ASSERT_TRUE(secret_set("api-token", "second value"));

  auto token = secret_get("api-token");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, std::optional<std::string>("second value"));
  auto other = secret_get("other");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, std::optional<std::string>("caf\xC3\xA9 \xF0\x9F\x94\x91"));
  // The item lives in the Secret Service under the fixed service name, once.
  EXPECT_EQ(stored_outside("api-token"), "second value");

  ASSERT_TRUE(secret_delete("api-token"));
  auto gone = secret_get("api-token");
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, std::nullopt);
  auto kept = secret_get("other");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->has_value());
}

TEST_F(Secrets, MissingItemIsNullAndDeletingItSucceeds) {
  auto missing = secret_get("never-stored");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_TRUE(secret_delete("never-stored"));
}

TEST_F(Secrets, CommandsAnswerThroughTheTable) {
  // The value comes on standard input, never on a command line other users can read.
  auto set = run_zarn({"call", "secret_set", "-"}, {}, R"({"key":"cli","value":"s3cret"})");
  EXPECT_EQ(set.exit_code, 0) << set.standard_error;
  EXPECT_EQ(set.standard_output, "null\n");
  EXPECT_EQ(stored_outside("cli"), "s3cret");
  auto get = run_zarn({"call", "secret_get", R"({"key":"cli"})"});
  EXPECT_EQ(get.standard_output, "\"s3cret\"\n");
  auto removed = run_zarn({"call", "secret_delete", R"({"key":"cli"})"});
  EXPECT_EQ(removed.standard_output, "null\n");
  auto missing = run_zarn({"call", "secret_get", R"({"key":"cli"})"});
  EXPECT_EQ(missing.standard_output, "null\n");
}

// A process whose session bus does not exist: the state of a desktop without a Secret Service.
TEST(SecretsWithoutService, EveryCommandSaysTheKeychainIsUnavailable) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus")}};
  for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"secret_get", R"({"key":"k"})"},
           {"secret_set", R"({"key":"k","value":"hidden-value"})"},
           {"secret_delete", R"({"key":"k"})"}}) {
    auto result = run_zarn({"call", command, arguments}, no_bus);
    EXPECT_EQ(result.exit_code, 1) << command;
    const std::string prefix = "Keychain unavailable: ";
    ASSERT_TRUE(result.standard_error.starts_with(prefix))
        << command << ": " << result.standard_error;
    EXPECT_GT(result.standard_error.size(), prefix.size() + 2) << "a reason follows";
    EXPECT_EQ(result.standard_error.find("hidden-value"), std::string::npos);
  }
}

// A session bus that takes the connection and then never answers. libsecret keeps the bus of a
// process's first call for good, so each check of it in this process runs in a fresh one: a death
// test in its threadsafe style, which starts this binary anew for the one check.
using testing::FakeSessionBus;
using namespace std::chrono_literals;

// Sets up a never-answering bus for this process, runs `check` (which answers what went wrong,
// or nothing) and ends the process: 0 when nothing did. _exit, not exit: the keychain thread may
// still wait on the bus, and a bus that closes makes GLib end the process.
[[noreturn]] void in_fresh_process(
    FakeSessionBus::Mode mode,
    const std::function<std::string(FakeSessionBus& bus, const std::string& folder)>& check) {
  char folder_template[] = "/tmp/zarn-keychain-XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  auto* bus = new FakeSessionBus(folder, mode);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  const std::string problem = check(*bus, folder);
  std::filesystem::remove_all(folder);
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  ::_exit(problem.empty() ? 0 : 1);
}

std::string expect_error(const std::string& what, const Status& status, const std::string& error) {
  if (status) return what + " succeeded; ";
  if (status.error() != error) return what + ": " + status.error() + "; ";
  return "";
}

std::string expect_error(const std::string& what, const Result<std::optional<std::string>>& got,
                         const std::string& error) {
  return expect_error(what, got ? Status() : Status(Error{got.error()}), error);
}

std::string every_call_ends_at_its_limit(FakeSessionBus& bus, const std::string&) {
  const std::string silent = "Keychain did not answer within 300 milliseconds";
  // The first waits out its limit; the others find the keychain thread still held by it and
  // fail at once.
  std::string problem = expect_error("get", secret_get("k", 300ms), silent);
  problem += expect_error("set", secret_set("k", "hidden", 300ms), silent);
  problem += expect_error("delete", secret_delete("k", 300ms), silent);
  if (!bus.wait_for_clients(1)) problem += "no connection reached the bus";
  return problem;
}

std::string other_commands_go_on_and_a_stop_ends_the_wait(FakeSessionBus& bus,
                                                          const std::string& folder) {
  testing::write_file(folder + "/board.json", "{}");
  auto* events = new EventSink;
  static const auto table = files_commands();
  auto* dispatcher = new Dispatcher(table, *events, nullptr);
  auto secret = std::make_shared<std::promise<Result<Json>>>();
  dispatcher->answer("secret_get", Json{{"key", "k"}},
                     [secret](Result<Json> answer) { secret->set_value(std::move(answer)); });
  auto answered = secret->get_future();
  if (!bus.wait_for_clients(1)) return "no connection reached the bus";
  std::string problem;
  if (!dispatcher->call("list_directory", Json{{"path", folder}})) {
    problem += "list_directory failed; ";
  }
  if (!dispatcher->call("read_text_file", Json{{"path", folder + "/board.json"}})) {
    problem += "read_text_file failed; ";
  }
  if (answered.wait_for(0s) == std::future_status::ready) {
    problem += "the keychain call answered before the others; ";
  }
  // What a stopping process does: the waiting call gives up at once, well before the ten
  // seconds it would otherwise wait.
  const auto stop = std::chrono::steady_clock::now();
  stop_waiting_for_keychain();
  if (answered.wait_for(kKeychainTimeLimit) != std::future_status::ready) {
    return problem + "the keychain call did not give way to the stop";
  }
  if (std::chrono::steady_clock::now() - stop >= kKeychainTimeLimit) {
    problem += "the keychain call waited out its limit; ";
  }
  const Result<Json> answer = answered.get();
  if (answer || answer.error() != "Zarn is shutting down") {
    problem += "answered " + (answer ? answer->dump() : answer.error());
  }
  return problem;
}

TEST(KeychainThatNeverAnswers, EveryCallEndsAtItsTimeLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(in_fresh_process(FakeSessionBus::Mode::kSilent, every_call_ends_at_its_limit),
              ::testing::ExitedWithCode(0), "")
      << "a bus silent from the start";
  EXPECT_EXIT(in_fresh_process(FakeSessionBus::Mode::kAfterHandshake, every_call_ends_at_its_limit),
              ::testing::ExitedWithCode(0), "")
      << "a bus silent after the handshake";
}

TEST(KeychainThatNeverAnswers, HoldsUpNoOtherCommandAndGivesWayToAStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(in_fresh_process(FakeSessionBus::Mode::kAfterHandshake,
                               other_commands_go_on_and_a_stop_ends_the_wait),
              ::testing::ExitedWithCode(0), "");
}

// `zarn call secret_get` against that bus ends at a signal, as it ends for one otherwise.
TEST(KeychainThatNeverAnswers, ZarnCallEndsAtASignal) {
  TempDir dir;
  FakeSessionBus bus(dir.path(), FakeSessionBus::Mode::kAfterHandshake);
  int clients = 0;
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ProcessSpec spec;
    spec.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"ZARN_DATA_DIR", dir / "data"}};
    std::vector<std::string> texts = {ZARN_BINARY, "call", "secret_get", R"({"key":"k"})"};
    std::vector<std::string> environment = child_environment(spec);
    std::vector<char*> argv, envp;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // With the signal's default disposition, whatever this test inherited: a signal a process is
    // started to ignore stays ignored by zarn too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, ZARN_BINARY, nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);
    const bool reached = bus.wait_for_clients(++clients);
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(reached) << "the call never reached the bus";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
    EXPECT_LT(took, kKeychainTimeLimit) << "it waited out the keychain's time limit";
  }
}

}  // namespace
}  // namespace zarn

// A card's process tree ends with its session, however its processes tried to get away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "core/events.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/fixtures.h"
#include "support/marked_processes.h"
#include "support/test_support.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::MarkedProcesses;
using testing::TempDir;

class CardTreeTest : public ::testing::Test {
 protected:
  // The plain, nohup'd, signal-ignoring, setsid'd and double-forked children of the fixture.
  static constexpr size_t kLeftBehind = 5;

  std::string agent_command(const std::string& then) {
    return "'" + agent + "' " + marked.mark() + " " + then;
  }

  TempDir home;
  testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  testing::ScopedEnv home_variable{"HOME", home.path()};
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", home / "runtime"};
  const std::string agent = testing::install_fixture("tree-agent", home / "bin");
  MarkedProcesses marked;
  EventSink events;
  testing::EventRecorder recorder{events};
  PtyRegistry registry{events};
};

struct Ending {
  const char* name;
  // Starts the fixture for card "c1" in `registry` with `command`; returns what the caller waits
  // on once the tree is up.
  std::function<std::future<RunOutcome>(PtyRegistry&, const std::string& folder,
                                        const std::string& command)>
      start;
  std::function<void(PtyRegistry&)> end;
  std::optional<std::string> outcome_error;  // for a headless run
};

std::future<RunOutcome> start_interactive(PtyRegistry& registry, const std::string& folder,
                                          const std::string& command) {
  EXPECT_TRUE(registry.spawn_interactive("c1", folder, command));
  return {};
}

std::future<RunOutcome> start_run(PtyRegistry& registry, const std::string& folder,
                                  const std::string& command) {
  return std::async(std::launch::async, [&registry, folder, command] {
    return registry.run_orchestrated("c1", folder, command);
  });
}

TEST_F(CardTreeTest, EveryWayASessionEndsEndsEverythingItsAgentStarted) {
  const std::vector<Ending> endings = {
      {"closing the card's terminal", start_interactive,
       [](PtyRegistry& r) { EXPECT_TRUE(r.close("c1")); }, std::nullopt},
      {"cancelling the headless run", start_run, [](PtyRegistry& r) { EXPECT_TRUE(r.close("c1")); },
       "Cancelled by user"},
      {"ending every session as Zarn exits", start_interactive,
       [](PtyRegistry& r) { r.kill_all(); }, std::nullopt},
      {"a newer run of the same card", start_run,
       [this](PtyRegistry& r) { EXPECT_TRUE(r.run_orchestrated("c1", home.path(), "true")); },
       "Cancelled by user"},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    auto outcome = ending.start(registry, home.path(), agent_command("wait"));
    ASSERT_TRUE(marked.wait_for("sleep", kLeftBehind)) << marked.describe();
    ending.end(registry);
    EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
    if (ending.outcome_error) {
      EXPECT_EQ(outcome.get().error(), *ending.outcome_error);
    }
  }
}

TEST_F(CardTreeTest, AnAgentThatEndsByItselfTakesItsLeftoversWithIt) {
  // The run reports its end only once nothing of its tree holds the terminal any more.
  const RunOutcome outcome = registry.run_orchestrated("c1", home.path(), agent_command("exit"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome.value(), "tree started");
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();

  ASSERT_TRUE(registry.spawn_interactive("c2", home.path(), agent_command("exit")));
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
}

TEST_F(CardTreeTest, AShellSeesOnlyItsTerminal) {
  // A descriptor this process opened without close-on-exec, as a careless library would.
  UniqueFd careless(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(careless.valid());
  // `; true` keeps the shell from replacing itself with ls, so ls lists the shell's descriptors.
  const RunOutcome outcome =
      registry.run_orchestrated("c1", home.path(), "ls -1 /proc/$$/fd; true");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome.value(), "0\n1\n2");
}

TEST_F(CardTreeTest, AShellRunsBelowThePagesPriority) {
  // Field 19 of stat is the niceness; the command's name, in parentheses, has no space here.
  const RunOutcome outcome = registry.run_orchestrated(
      "c1", home.path(), "cut -d' ' -f19 /proc/$$/stat; cat /proc/$$/autogroup 2>/dev/null; true");
  ASSERT_TRUE(outcome) << outcome.error();
  const std::string seen = outcome.value();
  EXPECT_EQ(seen.substr(0, seen.find('\n')), "10");
  if (::access("/proc/self/autogroup", R_OK) == 0) {
    EXPECT_NE(seen.find(" nice 10"), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace zarn

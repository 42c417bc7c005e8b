/*
 * Tests ReadyWorktreePool on a real repository: refills run directly on the test thread, a start
 * that takes a ready worktree, counts lowered to trim the pool, refills from separate zarn
 * processes, and background requests through keep_ready, including shutdown during a slow setup.
 * The fixture builds a repository whose project folder is a sub-folder, installs the fake agent
 * under HOME and points XDG_RUNTIME_DIR at a prompts folder. Its destructor shuts the registry
 * down before the pool and the registry are destroyed, because background refills run on the
 * registry's threads and use both.
 */
#include "agent/ready_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/headless_run.h"
#include "core/events.h"
#include "core/json.h"
#include "git/diff.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/fixtures.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A repository at <temp>/app whose project folder is its "web" sub-folder, with an ignored .env,
// and a HOME whose fake agent runs its prompt as a script.
class ReadyPoolTest : public ::testing::Test {
 protected:
  ReadyPoolTest() {
    testing::init_repository(repository);
    // .env is ignored by git, so it can reach a worktree only by being copied through
    // copy_patterns; web/index.js makes the web sub-folder exist in every checkout.
    testing::commit_files(repository, {{".gitignore", ".env\n"}, {"web/index.js", "1\n"}},
                          "layout");
    testing::write_file(repository + "/.env", "SECRET=1\n");
    fs::create_directories(temp / "prompts");
    testing::install_fixture("fake-agent", temp / "home/.local/bin");
  }
  // The refills run on the registry's threads and use the pool.
  ~ReadyPoolTest() override { registry.shutdown(); }

  // Every recipe here has base branch main and copies .env; only the setup command and the count
  // vary, and recipes that differ in either are other settings to the pool.
  ReadyRecipe recipe(const std::string& setup_command, uint32_t count) {
    return ReadyRecipe{
        "main",
        {.copy_patterns = {".env"}, .setup_command = setup_command, .ready_worktrees = count}};
  }

  size_t ready_count(const ReadyRecipe& wanted) {
    auto ready = list_ready_worktrees(project, wanted);
    EXPECT_TRUE(ready) << ready.error();
    // A failed listing is reported by the EXPECT and then counted as 0.
    return ready ? ready->size() : 0;
  }

  // Polls every 50 ms for up to 20 s and needs the exact count, so a pool that overshoots also
  // fails.
  bool wait_for_ready(const ReadyRecipe& wanted, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready_count(wanted) == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  size_t pool_folders() {
    // Counts every entry of the pool's folder, whatever its recipe or state, unlike ready_count,
    // which asks list_ready_worktrees for one recipe.
    const fs::path folder = temp / "zarn-worktrees/.ready";
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
  }

  testing::ScopedGitEnvironment git_environment;
  TempDir temp;
  const std::string repository = temp / "app";
  const std::string project = temp / "app/web";
  ScopedEnv home{"HOME", temp / "home"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  // Prompt files of the agent runs below go into temp/prompts, made in the constructor.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", temp / "prompts"};
  EventSink events;
  testing::EventRecorder recorder{events};
  PtyRegistry registry{events};
  ReadyWorktreePool pool{registry};
};

TEST_F(ReadyPoolTest, ARefillRunsTheSetupInTheProjectFolderOfEachNewWorktree) {
  const ReadyRecipe wanted = recipe("echo installed > setup-ran; pwd > where", 2);
  // refill runs on the test thread, so the pool is complete when it returns.
  ASSERT_TRUE(pool.refill(project, wanted, 2));
  auto ready = list_ready_worktrees(project, wanted);
  ASSERT_TRUE(ready) << ready.error();
  ASSERT_EQ(ready->size(), 2u);
  for (const auto& worktree : *ready) {
    // setup-ran sits under web/ because the setup runs in the project's sub-folder, while .env is
    // copied to the worktree's root.
    EXPECT_EQ(testing::read_file(worktree + "/web/setup-ran"), "installed\n");
    EXPECT_EQ(testing::read_file(worktree + "/.env"), "SECRET=1\n");
  }
  // No agent-output events at all: the setup's output went into the kept log.
  EXPECT_TRUE(recorder.payloads("agent-output").empty()) << "a setup ahead of any card is hidden";
  ASSERT_TRUE(pool.refill(project, wanted, 2));
  EXPECT_EQ(ready_count(wanted), 2u) << "a full pool stays as it is";

  // A recipe with another command: the refill first removes the two worktrees made for other
  // settings, then the failing setup's own, so the pool folder ends empty and the error names the
  // exit code.
  const Status failed = pool.refill(project, recipe("echo broken >&2; exit 3", 1), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Setup failed: exited with code 3");
  EXPECT_EQ(pool_folders(), 0u) << "the failed one and those for other settings are gone";
}

TEST_F(ReadyPoolTest, AStartTakesAReadyWorktreeWithoutRunningTheSetupAgainAndThePoolRefills) {
  // Each setup run appends "ran" to setup-runs and prints "prepared"; the agent's script cats
  // setup-runs, so the log shows how often the setup ran.
  const ReadyRecipe wanted = recipe("echo ran >> setup-runs; echo prepared", 1);
  ASSERT_TRUE(pool.refill(project, wanted, 1));
  AgentRunRequest request{"c1",
                          project,
                          "zarn/c1",
                          "main",
                          "fake-agent \"{{prompt}}\"",
                          "cat setup-runs; echo done > result.txt",
                          "fake-agent"};
  request.setup = wanted.setup;
  ASSERT_TRUE(execute_agent_task(registry, events, nullptr, request));
  // Called after the start took the only ready worktree, so the background refill has to make one
  // again.
  pool.keep_ready(project, "main", wanted.setup);
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  const auto complete = recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  EXPECT_TRUE(complete.success) << complete.message;
  EXPECT_TRUE(complete.has_changes);
  std::string log;
  for (const auto& line : recorder.payloads("agent-output", "c1"))
    log += line.at("line").get<std::string>();
  // The kept setup log opens the card's log, "Setup" then "prepared", at offset 0.
  EXPECT_EQ(log.find("Setup\nprepared\n"), 0u) << "what the setup printed ahead: " << log;
  EXPECT_NE(log.find("ran\n"), std::string::npos) << "the setup ran once, ahead: " << log;
  // "ran" twice in a row would mean setup-runs had two lines, that is, the setup ran again for the
  // start.
  EXPECT_EQ(log.find("ran\nran"), std::string::npos) << log;
  EXPECT_TRUE(wait_for_ready(wanted, 1)) << "refilled in the background";
}

TEST_F(ReadyPoolTest, AnAgentThatChangesNothingInAReadyWorktreeLeavesNothingToReview) {
  // The file the setup made is not the agent's.
  const ReadyRecipe wanted = recipe("echo ok > .setup-ran", 1);
  ASSERT_TRUE(pool.refill(project, wanted, 1));
  AgentRunRequest request{
      "c1",        project, "zarn/c1", "main", "fake-agent \"{{prompt}}\"", "echo looked around",
      "fake-agent"};
  request.setup = wanted.setup;
  ASSERT_TRUE(execute_agent_task(registry, events, nullptr, request));
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  const auto complete = recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  EXPECT_TRUE(complete.success) << complete.message;
  EXPECT_FALSE(complete.has_changes);
  // Nothing refills here because keep_ready is not called, so the taken worktree leaves the pool
  // empty.
  EXPECT_EQ(ready_count(wanted), 0u) << "the start took the ready one";
  auto stats = collect_worktree_diff_stats({project, "main", "zarn/c1", "c1"});
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->files, 0u);
}

TEST_F(ReadyPoolTest, LoweringTheCountTrimsThePoolAtOnceAndZeroRemovesIt) {
  // An empty setup command makes run_setup return at once, so only checkout and copying happen.
  ASSERT_TRUE(pool.refill(project, recipe("", 3), 3));
  EXPECT_EQ(ready_count(recipe("", 3)), 3u);
  ASSERT_TRUE(pool.refill(project, recipe("", 1), 1));
  EXPECT_EQ(ready_count(recipe("", 1)), 1u);
  // Trimming removes folders, not only listings: one folder is left.
  EXPECT_EQ(pool_folders(), 1u);
  ASSERT_TRUE(pool.refill(project, recipe("", 0), 0));
  EXPECT_EQ(pool_folders(), 0u);
  // git no longer lists any worktree under the pool's .ready folder once the count is 0.
  EXPECT_EQ(testing::git(repository, {"worktree", "list"}).find("/.ready/"), std::string::npos);
}

// Each `zarn call` is a Zarn process with a pool of its own; between them the pool still grows to
// the count asked for, not to a count per process.
TEST_F(ReadyPoolTest, RefillsFromSeparateProcessesFillThePoolOnce) {
  // Three concurrent zarn calls ask for 2 each; the cross-process pool lock lets one refill at a
  // time, so later ones find the pool full and add nothing.
  const Json arguments = {{"projectPath", project},
                          {"baseBranch", "main"},
                          {"copyPatterns", Json::array({".env"})},
                          {"readyWorktrees", 2}};
  std::vector<testing::CliResult> outcomes(3);
  std::vector<std::thread> calls;
  for (auto& outcome : outcomes) {
    calls.emplace_back([&] {
      outcome = testing::run_zarn({"call", "keep_worktrees_ready", arguments.dump()});
    });
  }
  for (auto& call : calls) call.join();
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.exit_code, 0) << outcome.standard_error;
  EXPECT_EQ(ready_count(recipe("", 2)), 2u);
  EXPECT_EQ(pool_folders(), 2u);
}

TEST_F(ReadyPoolTest, RequestsDuringARefillCollapseAndShutdownEndsASlowSetup) {
  const ReadyRecipe quick = recipe("true", 2);
  // The first call starts serve; the other nineteen only replace the waiting request, so at most
  // one more refill runs after the first.
  for (int index = 0; index < 20; ++index) pool.keep_ready(project, quick, 2);
  EXPECT_TRUE(wait_for_ready(quick, 2));
  // Gives any queued refill time to finish, so an overshoot beyond two would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ready_count(quick), 2u) << "twenty requests make two worktrees, not forty";

  // Another recipe: its refill removes the two quick worktrees, then starts a setup that would
  // take 60 s; the loop waits until a folder exists and the quick ones are gone.
  pool.keep_ready(project, recipe("sleep 60", 1), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pool_folders() < 1 || ready_count(quick) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the slow setup never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Extra time so that the slow setup is surely running when shutdown comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto before = std::chrono::steady_clock::now();
  registry.shutdown();
  // Shutdown ends the running setup instead of waiting for it: well under its 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // The failed setup's worktree is removed before the refill ends.
  EXPECT_EQ(pool_folders(), 0u) << "the half-prepared worktree is removed";
}

}  // namespace
}  // namespace zarn

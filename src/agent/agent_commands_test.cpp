// The headless run end to end, through the command line as a script or a test would drive it.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/run_records.h"
#include "core/json.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// `project` is a member declared after `temp`, so it already holds temp's "app" path when the
// constructor body turns it into a repository. "prompts" serves as XDG_RUNTIME_DIR for the prompt
// files.
class ZarnCallAgentTest : public ::testing::Test {
 protected:
  ZarnCallAgentTest() {
    testing::init_repository(project);
    fs::create_directories(temp / "prompts");
    testing::install_fixture("fake-agent", temp / "home/.local/bin");
  }

  // The fake agent runs its prompt as a shell script, so each test's prompt is the agent's
  // behaviour.
  std::string arguments(const std::string& prompt) {
    return Json{{"cardId", "c1"},
                {"projectPath", project},
                {"branchName", "zarn/c1"},
                {"baseBranch", "main"},
                {"agentCommand", "fake-agent \"{{prompt}}\""},
                {"agentPrompt", prompt},
                {"agentBinary", "fake-agent"}}
        .dump();
  }

  // Fixed git identities and GIT_CONFIG_GLOBAL set to /dev/null keep commits in the worktree
  // independent of the machine's git configuration.
  testing::CliResult call(const std::vector<std::string>& args) {
    return testing::run_zarn(args, {{"HOME", temp / "home"},
                                    {"SHELL", "/bin/sh"},
                                    {"XDG_RUNTIME_DIR", temp / "prompts"},
                                    {"GIT_AUTHOR_NAME", "Zarn Test"},
                                    {"GIT_AUTHOR_EMAIL", "test@zarn.invalid"},
                                    {"GIT_COMMITTER_NAME", "Zarn Test"},
                                    {"GIT_COMMITTER_EMAIL", "test@zarn.invalid"},
                                    {"GIT_CONFIG_GLOBAL", "/dev/null"}});
  }

  std::vector<Json> event_lines(const std::string& output) {
    std::vector<Json> events;
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);  // the command's own answer
    EXPECT_EQ(line, "null");
    while (std::getline(lines, line)) events.push_back(Json::parse(line));
    return events;
  }

  TempDir temp;
  const std::string project = temp / "app";
};

// Only the first echo reaches the output, since the second is redirected into a file. The worktree
// lands at temp/zarn-worktrees/c1, beside the project folder.
TEST_F(ZarnCallAgentTest, FollowsARunToItsCompletion) {
  const auto result =
      call({"call", "execute_agent_task", arguments("echo from the agent; echo data > made.txt"),
            "--follow", "agent-complete"});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  const auto events = event_lines(result.standard_output);
  ASSERT_FALSE(events.empty());
  std::vector<std::string> lines;
  int completions = 0;
  for (const auto& event : events) {
    if (event["event"] == "agent-output") lines.push_back(event["payload"]["line"]);
    if (event["event"] == "agent-complete") ++completions;
  }
  EXPECT_EQ(lines, std::vector<std::string>{"from the agent\n"});
  EXPECT_EQ(completions, 1);
  const Json& last = events.back();
  EXPECT_EQ(last["event"], "agent-complete");
  EXPECT_EQ(last["payload"]["card_id"], "c1");
  EXPECT_EQ(last["payload"]["success"], true);
  EXPECT_EQ(last["payload"]["has_changes"], true);
  EXPECT_TRUE(fs::exists(temp / "zarn-worktrees/c1/made.txt"));
}

// Following until the first "agent-output" makes the call end after "up" while the background
// sleep still runs. That sleep, started by the agent rather than being the agent, must then
// disappear.
TEST_F(ZarnCallAgentTest, LeavingEarlyEndsTheAgentAndWhatItStarted) {
  const std::string pid_file = temp / "sleeper.pid";
  const auto result = call({"call", "execute_agent_task",
                            arguments("sleep 300 & echo $! > '" + pid_file + "'; echo up; wait"),
                            "--follow", "agent-output"});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  const int sleeper = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(testing::wait_until_gone(sleeper));
}

// Each call is a separate zarn process, so the finished run and its acknowledgement must persist
// between them. The first acknowledgement takes the run, the second finds nothing, and the list is
// then empty.
TEST_F(ZarnCallAgentTest, AFinishedRunWaitsForItsAcknowledgementAcrossProcesses) {
  Json args = Json::parse(arguments("echo kept line; echo data > made.txt"));
  const int64_t started_at = AgentRunRecords::system_now_ms();
  args["startedAt"] = started_at;
  ASSERT_EQ(
      call({"call", "execute_agent_task", args.dump(), "--follow", "agent-complete"}).exit_code, 0);

  const auto listed = call({"call", "list_agent_runs"});
  ASSERT_EQ(listed.exit_code, 0) << listed.standard_error;
  const Json runs = Json::parse(listed.standard_output);
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0]["card_id"], "c1");
  EXPECT_EQ(runs[0]["project_path"], project);
  EXPECT_EQ(runs[0]["started_at"], started_at);
  EXPECT_EQ(runs[0]["outcome"]["success"], true);
  EXPECT_EQ(runs[0]["log_tail"], "kept line\n");

  const std::string acknowledgement = Json{{"cardId", "c1"}, {"startedAt", started_at}}.dump();
  EXPECT_EQ(call({"call", "acknowledge_agent_run", acknowledgement}).standard_output, "true\n");
  EXPECT_EQ(call({"call", "acknowledge_agent_run", acknowledgement}).standard_output, "false\n");
  EXPECT_EQ(call({"call", "list_agent_runs"}).standard_output, "[]\n");
}

// The calling process ends after "up" while "sleep 300" runs. A later process lists the run as
// failed but not cancelled, with the stopped message.
TEST_F(ZarnCallAgentTest, ARunCutShortByTheProcessEndingIsReportedAsStoppedAfterwards) {
  const auto result =
      call({"call", "execute_agent_task", arguments("echo started > made.txt; echo up; sleep 300"),
            "--follow", "agent-output"});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;

  const Json runs = Json::parse(call({"call", "list_agent_runs"}).standard_output);
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0]["outcome"]["success"], false);
  EXPECT_EQ(runs[0]["outcome"]["cancelled"], false);
  EXPECT_EQ(runs[0]["outcome"]["message"], "Zarn stopped while the agent was running.");
  EXPECT_EQ(testing::read_file(temp / "zarn-worktrees/c1/made.txt"), "started\n")
      << "the worktree is left as the agent left it";
}

// A cancel for a card with no run still succeeds and answers null.
TEST_F(ZarnCallAgentTest, CancellingACardWithoutARunAnswersNull) {
  const auto result = call({"call", "cancel_agent_task", R"({"cardId":"idle"})"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output, "null\n");
}

}  // namespace
}  // namespace zarn

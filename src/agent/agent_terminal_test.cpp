/*
 * Runs open_agent_in_terminal end to end on a temporary git repository. Fixture programs are
 * installed under a temporary HOME, SHELL is /bin/sh, and prompt files go under the temporary
 * XDG_RUNTIME_DIR. The tests cover the card's terminal session, a project without git and, through
 * a fake terminal that records its arguments, its output and its open descriptors, the external
 * terminal.
 */
#include "agent/agent_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/events.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/fixtures.h"
#include "support/git_environment.h"
#include "support/test_support.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class AgentTerminalTest : public ::testing::Test {
 protected:
  // The member initialisers have already run, so temp, project and bin are set by the time the
  // body uses them.
  AgentTerminalTest() {
    testing::init_repository(project);
    fs::create_directories(temp / "prompts");
    testing::install_fixture("fake-agent", bin);
    testing::install_fixture("claude", bin);
  }

  // An empty project_path falls back to the repository; every request is for card c1 on branch
  // zarn/c1.
  InteractiveAgentRequest request(const std::string& prompt, const std::string& project_path = "") {
    return {.project_path = project_path.empty() ? project : project_path,
            .branch_name = "zarn/c1",
            .card_id = "c1",
            .base_branch = "main",
            .agent_command = "fake-agent \"{{prompt}}\"",
            .agent_prompt = prompt,
            .agent_binary = "fake-agent"};
  }

  // Members are built in this order and destroyed in reverse. temp must exist before the paths and
  // variables built from it, and registry, declared last, is torn down before the recorder and
  // events it uses.
  testing::ScopedGitEnvironment git_environment;
  TempDir temp;
  const std::string project = temp / "app";
  const std::string bin = temp / "home/.local/bin";
  ScopedEnv home{"HOME", temp / "home"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", temp / "prompts"};
  EventSink events;
  testing::EventRecorder recorder{events};
  PtyRegistry registry{events};
};

TEST_F(AgentTerminalTest, AgentInTheCardTerminalLeavesAShellBehind) {
  auto worktree = open_agent_in_terminal(registry, request("echo agent-ran"));
  ASSERT_TRUE(worktree) << worktree.error();
  // Both sides are resolved, because the temporary folder may be reached through a symbolic link.
  EXPECT_EQ(fs::canonical(*worktree), fs::canonical(temp / "zarn-worktrees/c1"));
  ASSERT_TRUE(recorder.wait_for_pty_text("c1", "agent-ran"));
  // A command written after the agent has finished still runs, which shows the login shell took
  // over the session.
  ASSERT_TRUE(registry.write("c1", "echo still-here\n"));
  ASSERT_TRUE(recorder.wait_for_pty_text("c1", "still-here"));
  EXPECT_TRUE(registry.is_alive("c1"));

  // A second open answers the same worktree and starts nothing.
  auto again = open_agent_in_terminal(registry, request("echo second-agent"));
  ASSERT_TRUE(again);
  EXPECT_EQ(fs::canonical(*again), fs::canonical(*worktree));
  // This gives a wrongly started second agent time to print before its absence is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.pty_bytes("c1").find("second-agent"), std::string::npos);
  EXPECT_TRUE(registry.close("c1"));
}

TEST_F(AgentTerminalTest, ProjectWithoutGitUsesTheProjectFolder) {
  // A folder without git: the project folder itself is returned and is where the agent runs, and
  // no worktree folder is created.
  const std::string plain = temp / "plain";
  fs::create_directories(plain);
  auto folder = open_agent_in_terminal(registry, request("pwd", plain));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, plain);
  EXPECT_TRUE(recorder.wait_for_pty_text("c1", plain + "\r\n"));
  EXPECT_FALSE(fs::exists(temp / "zarn-worktrees"));
}

class ExternalTerminalTest : public AgentTerminalTest {
 protected:
  // The fake terminal sits in its own folder and is named through TERMINAL below.
  ExternalTerminalTest() { testing::install_fixture("fake-terminal", temp / "terminal"); }

  InteractiveAgentRequest external(const std::string& prompt) {
    InteractiveAgentRequest external = request(prompt);
    // The external start uses the installed "claude" fixture as its binary, which prints the
    // arguments it receives.
    external.agent_binary = "claude";
    external.prefer_external_terminal = true;
    return external;
  }

  // The fake terminal reads these variables to know where to log its arguments and where to write
  // the output of the line it runs.
  ScopedEnv terminal{"TERMINAL", temp / "terminal/fake-terminal"};
  ScopedEnv log{"FAKE_TERMINAL_LOG", temp / "terminal.log"};
  ScopedEnv output{"FAKE_TERMINAL_OUTPUT", temp / "terminal.out"};
};

TEST_F(ExternalTerminalTest, HandsTheAgentAndItsPromptToTheTerminal) {
  // The prompt has surrounding spaces, double quotes, a backslash and an apostrophe. It is
  // expected trimmed and single-quoted, with the apostrophe written as '"'"'.
  auto worktree = open_agent_in_terminal(registry, external("  say \"hi\" \\ it's  "));
  ASSERT_TRUE(worktree) << worktree.error();
  const std::string agent_dir = fs::canonical(temp / "zarn-worktrees/c1").string();
  EXPECT_EQ(fs::canonical(*worktree).string(), agent_dir);
  // One argument per log line: "-e", then the shell, "-lc" and the whole command line, ending with
  // the login shell.
  EXPECT_EQ(testing::read_file(temp / "terminal.log"),
            "-e\n/bin/sh\n-lc\ncd '" + agent_dir + "' && '" + bin +
                "/claude' 'say \"hi\" \\ it'\"'\"'s'; exec '/bin/sh' -l\n");
  // The terminal ran the line: the agent got the trimmed prompt as its one argument.
  EXPECT_EQ(testing::read_file(temp / "terminal.out"), "claude arg: say \"hi\" \\ it's\n");
  EXPECT_FALSE(registry.is_alive("c1")) << "nothing runs in the card's own terminal";
}

TEST_F(ExternalTerminalTest, TheTerminalHoldsNoneOfZarnsDescriptors) {
  // A descriptor this process opened without close-on-exec, as a listening socket once was: a
  // terminal that outlives Zarn would keep it.
  UniqueFd careless(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(careless.valid());
  ScopedEnv listing{"FAKE_TERMINAL_FDS", temp / "terminal.fds"};
  ASSERT_TRUE(open_agent_in_terminal(registry, external("go")));
  // Only standard input, output and error remain open in the terminal.
  EXPECT_EQ(testing::read_file(temp / "terminal.fds"), "0\n1\n2\n");
}

TEST_F(ExternalTerminalTest, BlankPromptStartsTheAgentWithoutArguments) {
  // A prompt of white space only gives the agent no argument at all, so the fixture prints
  // nothing.
  ASSERT_TRUE(open_agent_in_terminal(registry, external(" \n\t ")));
  EXPECT_EQ(testing::read_file(temp / "terminal.out"), "");
}

TEST_F(ExternalTerminalTest, TerminalFailureIsReported) {
  // The fake terminal's failure text is expected at the end of the returned error.
  ScopedEnv fail{"FAKE_TERMINAL_FAIL", "cannot open display"};
  EXPECT_EQ(open_agent_in_terminal(registry, external("go")).error(),
            "Failed to open Terminal: cannot open display");
}

}  // namespace
}  // namespace zarn

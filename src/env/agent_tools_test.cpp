/*
 * Tests tool detection and OpenCode model listing against a temporary HOME and PATH, with SHELL
 * set to /bin/sh. Fixtures are installed into ~/.local/bin or the PATH folder. The tests check
 * record order and paths, the JSON shape through the dispatcher, and probe failure messages. They
 * also check that probes run in parallel and are reused from the cache, and how the model list is
 * parsed and how its failures read.
 */
#include "env/agent_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "app/app_context.h"
#include "support/fixtures.h"
#include "support/test_support.h"
#include "util/text.h"

namespace zarn {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class AgentToolsTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir path_folder;
  ScopedEnv home_variable{"HOME", home.path()};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv path{"PATH", path_folder.path() + ":/usr/bin:/bin"};
  // Derived from home, which must be declared above it so it is constructed first.
  std::string user_bin = home / ".local/bin";
};

TEST_F(AgentToolsTest, DetectsInRequestOrderWithDuplicatesAndPaths) {
  const std::string claude = testing::install_fixture("claude", user_bin);
  const std::string codex = testing::install_fixture("codex", path_folder.path());
  // The missing name, the empty name and the absent slash path drop out; a name given as a full
  // path keeps that path as its binary.
  const std::vector<InstalledCli> expected = {{"codex", codex, std::nullopt},
                                              {"claude", claude, std::nullopt},
                                              {"claude", claude, std::nullopt},
                                              {claude, claude, std::nullopt}};
  EXPECT_EQ(detect_installed_clis({"codex", "zarn-missing-agent", "claude", "", "claude", claude,
                                   home / "missing/claude"}),
            expected);
  // An empty request starts no tasks and gives an empty list.
  EXPECT_TRUE(detect_installed_clis({}).empty());
}

TEST_F(AgentToolsTest, DetectionIsATableCommand) {
  testing::install_fixture("claude", user_bin);
  AppContext app;
  auto answer = app.dispatcher().call("detect_installed_clis",
                                      Json{{"binaries", {"zarn-missing-agent", "claude"}}});
  ASSERT_TRUE(answer) << answer.error();
  // A working tool has no problem key, so a successful probe adds nothing to the JSON.
  EXPECT_EQ(answer->dump(),
            Json::array({{{"binary", "claude"}, {"path", user_bin + "/claude"}}}).dump());
}

TEST_F(AgentToolsTest, AToolThatIsFoundButFailsItsVersionProbeIsNotWorking) {
  const std::string claude = testing::install_fixture("claude", user_bin);
  const std::string broken = testing::install_fixture("broken-agent", user_bin);
  const std::string silent = user_bin + "/silent-agent";
  // A script that prints nothing and exits 3 exercises the fallback to the exit-code message.
  testing::write_file(silent, "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(::chmod(silent.c_str(), 0755), 0);
  // broken-agent's expected problem is the first non-blank line its fixture prints when asked for
  // its version.
  const std::vector<InstalledCli> expected = {
      {"broken-agent", broken, "Error: the platform binary of this package is not installed."},
      {"claude", claude, std::nullopt},
      {"silent-agent", silent, "exited with code 3"}};
  EXPECT_EQ(detect_installed_clis({"broken-agent", "claude", "silent-agent"}), expected);

  AppContext app;
  auto answer =
      app.dispatcher().call("detect_installed_clis", Json{{"binaries", {"broken-agent"}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(
      answer->dump(),
      Json::array({{{"binary", "broken-agent"},
                    {"path", broken},
                    {"problem", "Error: the platform binary of this package is not installed."}}})
          .dump());
}

TEST_F(AgentToolsTest, ProbesRunSideBySideAndTheirAnswersLastUntilTheFileChanges) {
  const std::string counter = home / "probes";
  const auto slow_tool = [&](const std::string& name, const std::string& extra) {
    const std::string path = user_bin + "/" + name;
    // Each run appends one line to the counter file, so the line count is the number of probes;
    // the one-second sleep makes serial probing measurably slower.
    testing::write_file(path, "#!/bin/sh\necho x >> '" + counter + "'\nsleep 1\n" + extra);
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  };
  slow_tool("slow-a", "");
  slow_tool("slow-b", "");
  const std::string changing = slow_tool("slow-c", "");
  // The file ends with a newline, so split gives one trailing empty piece: three lines give four
  // pieces, hence the minus one.
  const auto probes = [&] { return split(testing::read_file(counter), '\n').size() - 1; };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_installed_clis({"slow-a", "slow-b", "slow-c"}).size(), 3u);
  // Three serial probes would take at least three seconds; 2500 ms leaves room for start-up while
  // still requiring overlap.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500))
      << "three one-second probes side by side";
  EXPECT_EQ(probes(), 3u);

  // Device, inode, size and modification time are all unchanged, so every answer comes from the
  // cache.
  EXPECT_EQ(detect_installed_clis({"slow-a", "slow-b", "slow-c"}).size(), 3u);
  EXPECT_EQ(probes(), 3u) << "unchanged files are not probed again";

  // Rewriting slow-c with extra text changes its size and modification time, so its stored
  // identity no longer matches.
  slow_tool("slow-c", "echo now broken >&2; exit 1\n");
  const auto answers = detect_installed_clis({"slow-a", "slow-b", "slow-c"});
  EXPECT_EQ(probes(), 4u) << "only the changed file is probed again";
  ASSERT_EQ(answers.size(), 3u);
  // The record keeps the original path and carries the first line the failing probe wrote to
  // standard error.
  EXPECT_EQ(answers[2], (InstalledCli{"slow-c", changing, "now broken"}));
}

TEST_F(AgentToolsTest, OpenCodeModelsSkipBlankLinesAndCarriageReturns) {
  testing::install_fixture("opencode", user_bin);
  // The fixture's output has blank lines and carriage returns, which trimming and the blank-line
  // check remove.
  auto models = list_opencode_models();
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (std::vector<std::string>{"anthropic/claude-sonnet-4", "openai/gpt-5"}));
}

TEST_F(AgentToolsTest, FailingOpenCodeGivesItsOwnTrimmedText) {
  testing::install_fixture("opencode", user_bin);
  // FAKE_OPENCODE_FAIL switches the fixture to its failing mode.
  ScopedEnv fail{"FAKE_OPENCODE_FAIL", "1"};
  auto models = list_opencode_models();
  ASSERT_FALSE(models);
  // Only the ends are trimmed, so the inner white space stays.
  EXPECT_EQ(models.error(), "Error: no providers configured  \nsee the docs");
}

TEST_F(AgentToolsTest, MissingOpenCodeIsALaunchFailure) {
  // No opencode is installed here, so the bare name is run and starting it fails with the system's
  // message.
  EXPECT_EQ(list_opencode_models().error(),
            "Failed to run opencode models: No such file or directory");
}

}  // namespace
}  // namespace zarn

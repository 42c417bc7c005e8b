#include "env/agent_tools.h"

#include <gtest/gtest.h>

#include "core/app_context.h"
#include "support/fixtures.h"
#include "support/test_support.h"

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
  std::string user_bin = home / ".local/bin";
};

TEST_F(AgentToolsTest, DetectsInRequestOrderWithDuplicatesAndPaths) {
  const std::string claude = testing::install_fixture("claude", user_bin);
  const std::string codex = testing::install_fixture("codex", path_folder.path());
  const std::vector<InstalledCli> expected = {
      {"codex", codex}, {"claude", claude}, {"claude", claude}, {claude, claude}};
  EXPECT_EQ(detect_installed_clis({"codex", "zarn-missing-agent", "claude", "", "claude", claude,
                                   home / "missing/claude"}),
            expected);
  EXPECT_TRUE(detect_installed_clis({}).empty());
}

TEST_F(AgentToolsTest, DetectionIsATableCommand) {
  testing::install_fixture("claude", user_bin);
  AppContext app;
  auto answer = app.dispatcher().call("detect_installed_clis",
                                      Json{{"binaries", {"zarn-missing-agent", "claude"}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            Json::array({{{"binary", "claude"}, {"path", user_bin + "/claude"}}}).dump());
}

TEST_F(AgentToolsTest, OpenCodeModelsSkipBlankLinesAndCarriageReturns) {
  testing::install_fixture("opencode", user_bin);
  auto models = list_opencode_models();
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (std::vector<std::string>{"anthropic/claude-sonnet-4", "openai/gpt-5"}));
}

TEST_F(AgentToolsTest, FailingOpenCodeGivesItsOwnTrimmedText) {
  testing::install_fixture("opencode", user_bin);
  ScopedEnv fail{"FAKE_OPENCODE_FAIL", "1"};
  auto models = list_opencode_models();
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error(), "Error: no providers configured  \nsee the docs");
}

TEST_F(AgentToolsTest, MissingOpenCodeIsALaunchFailure) {
  EXPECT_EQ(list_opencode_models().error(),
            "Failed to run opencode models: No such file or directory");
}

}  // namespace
}  // namespace zarn

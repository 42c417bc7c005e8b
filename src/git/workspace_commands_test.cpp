// The workspace commands as the page reaches them: through `zarn call`, with the table's keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::init_repository;
using testing::run_zarn;
using testing::TempDir;

struct CallAnswer {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // the message, without the line end
};

CallAnswer call(const std::string& command, const Json& arguments) {
  const auto result = run_zarn({"call", command, arguments.dump()});
  CallAnswer answer;
  answer.ok = result.exit_code == 0;
  if (answer.ok) {
    answer.value = Json::parse(result.standard_output);
  } else {
    answer.error = result.standard_error;
    if (!answer.error.empty() && answer.error.back() == '\n') answer.error.pop_back();
  }
  return answer;
}

class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  WorkspaceCommandsTest() { init_repository(project_); }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string project_ = temp_ / "app";
  const std::string worktrees_ = temp_ / "zarn-worktrees";
};

TEST_F(WorkspaceCommandsTest, WorktreeCommands) {
  auto resolved =
      call("resolve_worktree_path_command", {{"projectPath", project_}, {"cardId", "k1"}});
  ASSERT_TRUE(resolved.ok) << resolved.error;
  EXPECT_EQ(resolved.value, project_ + "/../zarn-worktrees/k1");

  auto paths =
      call("resolve_workspace_paths_command", {{"projectPath", project_}, {"cardId", "k1"}});
  ASSERT_TRUE(paths.ok) << paths.error;
  EXPECT_EQ(paths.value.dump(), Json({{"worktree_path", project_ + "/../zarn-worktrees/k1"},
                                      {"agent_workspace", project_ + "/../zarn-worktrees/k1"}})
                                    .dump());

  auto created = call("create_worktree", {{"projectPath", project_},
                                          {"branchName", "zarn/k1"},
                                          {"cardId", "k1"},
                                          {"baseBranch", "main"}});
  ASSERT_TRUE(created.ok) << created.error;
  EXPECT_EQ(created.value, worktrees_ + "/k1");
  EXPECT_TRUE(fs::exists(worktrees_ + "/k1/README.md"));

  auto bad_id =
      call("resolve_worktree_path_command", {{"projectPath", project_}, {"cardId", "../k1"}});
  EXPECT_FALSE(bad_id.ok);
  EXPECT_EQ(bad_id.error, "Invalid card id.");

  auto missing_key = call("create_worktree", {{"projectPath", project_}, {"cardId", "k2"}});
  EXPECT_FALSE(missing_key.ok);
  EXPECT_NE(missing_key.error.find("branchName"), std::string::npos) << missing_key.error;
  EXPECT_FALSE(fs::exists(worktrees_ + "/k2"));
}

}  // namespace
}  // namespace zarn

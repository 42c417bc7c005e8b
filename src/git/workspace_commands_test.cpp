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

// Outcome of one `zarn call` process: `ok` comes from a zero exit code, and only one of `value` or
// `error` is filled.
struct CallAnswer {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // the message, without the line end
};

// Runs zarn as a separate process with "call", the command name and the arguments serialized as
// JSON text. On exit code 0 the standard output is parsed as JSON; otherwise standard error is
// kept with one trailing newline removed, so tests can compare messages exactly.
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

// Members are initialized in declaration order, so `temp_` exists before `project_` and
// `worktrees_` are built from it. The constructor body then makes a fresh repository at temp/app
// for each test, and card worktrees are expected in temp/zarn-worktrees beside it.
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
  // The answer keeps the literal "/../" because nothing has created the zarn-worktrees folder yet;
  // after create_worktree the path comes back as `worktrees_` + "/k1".
  EXPECT_EQ(resolved.value, project_ + "/../zarn-worktrees/k1");

  auto paths =
      call("resolve_workspace_paths_command", {{"projectPath", project_}, {"cardId", "k1"}});
  ASSERT_TRUE(paths.ok) << paths.error;
  // Comparing dumps checks key order as well as values.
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

  // A card id that climbs out of the folder is refused before any path is formed from it.
  auto bad_id =
      call("resolve_worktree_path_command", {{"projectPath", project_}, {"cardId", "../k1"}});
  EXPECT_FALSE(bad_id.ok);
  EXPECT_EQ(bad_id.error, "Invalid card id.");

  // Without branchName the error names the missing key, and no folder is left for the card.
  auto missing_key = call("create_worktree", {{"projectPath", project_}, {"cardId", "k2"}});
  EXPECT_FALSE(missing_key.ok);
  EXPECT_NE(missing_key.error.find("branchName"), std::string::npos) << missing_key.error;
  EXPECT_FALSE(fs::exists(worktrees_ + "/k2"));
}

TEST_F(WorkspaceCommandsTest, StaleWorktreeCommands) {
  // Two cards are created, but only s1 is passed as active, so s2 alone is reported stale, with
  // its branch and card id.
  for (const std::string card_id : {"s1", "s2"}) {
    ASSERT_TRUE(call("create_worktree", {{"projectPath", project_},
                                         {"branchName", "zarn/" + card_id},
                                         {"cardId", card_id},
                                         {"baseBranch", "main"}})
                    .ok);
  }
  auto listed =
      call("list_stale_worktrees", {{"projectPath", project_}, {"activeCardIds", {"s1"}}});
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.value.dump(),
            Json::parse(R"([{"path":")" + worktrees_ + R"(/s2","branch":"zarn/s2","cardId":"s2"}])")
                .dump());

  auto cleaned = call("cleanup_stale_worktrees",
                      {{"projectPath", project_}, {"worktreePaths", {worktrees_ + "/s2"}}});
  ASSERT_TRUE(cleaned.ok) << cleaned.error;
  // The answer counts the removed worktrees: one path was given and one was removed.
  EXPECT_EQ(cleaned.value, 1);
  EXPECT_FALSE(fs::exists(worktrees_ + "/s2"));

  // A plain string where a list is expected is refused, and the message names the key.
  auto not_a_list =
      call("list_stale_worktrees", {{"projectPath", project_}, {"activeCardIds", "s1"}});
  EXPECT_FALSE(not_a_list.ok);
  EXPECT_NE(not_a_list.error.find("activeCardIds"), std::string::npos) << not_a_list.error;
}

TEST_F(WorkspaceCommandsTest, MergeAndSyncCommands) {
  const Json card = {{"projectPath", project_},
                     {"branchName", "zarn/m1"},
                     {"cardId", "m1"},
                     {"baseBranch", "main"}};
  ASSERT_TRUE(call("create_worktree", card).ok);
  const std::string worktree = worktrees_ + "/m1";
  testing::write_file(worktree + "/card.txt", "card\n");

  // Commits the new card.txt with the message, then brings main in; the answer reports merged as
  // true with no conflicts.
  auto update = call("update_worktree_from_base", {{"projectPath", project_},
                                                   {"worktreePath", worktree},
                                                   {"baseBranch", "main"},
                                                   {"commitMessage", "Card work"}});
  ASSERT_TRUE(update.ok) << update.error;
  EXPECT_EQ(update.value.dump(), R"({"merged":true,"conflicts":[]})");

  auto sync = call("get_branch_sync_status", {{"projectPath", project_},
                                              {"branchName", "zarn/m1"},
                                              {"baseBranch", "main"},
                                              {"worktreePath", worktree}});
  ASSERT_TRUE(sync.ok) << sync.error;
  // The one commit ahead is the one the update just made.
  EXPECT_EQ(sync.value.dump(), R"({"behind":0,"ahead":1,"mergeInProgress":false,"conflicts":[],)"
                               R"("remoteAheadOfBase":0,"checkedRemote":null})");

  // No merge is in progress in the worktree, so there is nothing to abort and the call fails.
  auto abort = call("abort_worktree_merge", {{"worktreePath", worktree}});
  EXPECT_FALSE(abort.ok);

  // With another branch checked out in the project folder, merge_and_cleanup refuses. The message
  // quotes both branch names with curly quotes.
  testing::git(project_, {"checkout", "-q", "-b", "feature"});
  // worktreePath can stay blank: the branch "zarn/m1" carries a card id, so
  // resolve_worktree_for_branch derives the folder from it.
  const Json merge = {{"projectPath", project_}, {"branchName", "zarn/m1"},
                      {"worktreePath", ""},      {"commitMessage", "Card work"},
                      {"usesGit", true},         {"baseBranch", "main"}};
  auto wrong_branch = call("merge_and_cleanup", merge);
  EXPECT_FALSE(wrong_branch.ok);
  EXPECT_EQ(wrong_branch.error,
            "Your project folder has \u201cfeature\u201d checked out, not \u201cmain\u201d. "
            "Switch back to \u201cmain\u201d before merging this task.");

  testing::git(project_, {"checkout", "-q", "main"});
  auto merged = call("merge_and_cleanup", merge);
  ASSERT_TRUE(merged.ok) << merged.error;
  // A successful merge answers null, and the card's file now appears in the project folder.
  EXPECT_TRUE(merged.value.is_null());
  EXPECT_TRUE(fs::exists(project_ + "/card.txt"));

  // The worktree was removed by the merge, so it is created again to test discard.
  ASSERT_TRUE(call("create_worktree", card).ok);
  auto discarded = call("discard_worktree", {{"projectPath", project_},
                                             {"branchName", "zarn/m1"},
                                             {"worktreePath", ""},
                                             {"usesGit", true}});
  ASSERT_TRUE(discarded.ok) << discarded.error;
  EXPECT_FALSE(fs::exists(worktree));

  // The text "true" is not accepted as a boolean, and the error names the usesGit key.
  Json uses_git_as_text = merge;
  uses_git_as_text["usesGit"] = "true";
  auto bad_flag = call("merge_and_cleanup", uses_git_as_text);
  EXPECT_FALSE(bad_flag.ok);
  EXPECT_NE(bad_flag.error.find("usesGit"), std::string::npos) << bad_flag.error;
}

}  // namespace
}  // namespace zarn

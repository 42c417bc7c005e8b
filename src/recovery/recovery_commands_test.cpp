// The recovery commands as the page reaches them: through `zarn call`, with the table's keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::init_repository;
using testing::read_file;
using testing::run_zarn;
using testing::TempDir;
using testing::write_file;

// The outcome of one `zarn call`: the parsed standard output on success, otherwise the error text.
struct CallAnswer {
  bool ok = false;
  Json value;
  std::string error;
};

CallAnswer call(const std::string& command, const Json& arguments,
                const std::string& data_directory) {
  // ZARN_DATA_DIR keeps every recovery copy the call makes inside the test's own data folder.
  const auto result =
      run_zarn({"call", command, arguments.dump()}, {{"ZARN_DATA_DIR", data_directory}});
  CallAnswer answer;
  answer.ok = result.exit_code == 0;
  if (answer.ok) {
    answer.value = Json::parse(result.standard_output);
  } else {
    answer.error = result.standard_error;
    // One trailing newline is dropped so that errors compare equal to the bare message.
    if (!answer.error.empty() && answer.error.back() == '\n') answer.error.pop_back();
  }
  return answer;
}

TEST(RecoveryCommands, DiscardListRestoreAndDeleteThroughZarnCall) {
  testing::ScopedGitEnvironment git_environment;
  TempDir temp;
  const std::string data = temp / "data";
  const std::string project = temp / "app";
  init_repository(project);
  const std::string worktree = temp / "zarn-worktrees/k1";
  git(project, {"worktree", "add", "-q", "-b", "zarn/k1", worktree});
  write_file(worktree + "/draft.txt", "unsaved\n");

  // Discarding the worktree that holds an unsaved file creates the single recovery copy listed
  // next.
  ASSERT_TRUE(call("discard_worktree",
                   {{"projectPath", project},
                    {"branchName", "zarn/k1"},
                    {"worktreePath", worktree},
                    {"usesGit", true}},
                   data)
                  .ok);
  const auto listed = call("list_recoveries", Json::object(), data);
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_EQ(listed.value.size(), 1u);
  const auto& copy = listed.value[0];
  EXPECT_EQ(copy["cardId"], "k1");
  EXPECT_EQ(copy["projectPath"], project);
  EXPECT_EQ(copy["hasChanges"], true);
  const std::string id = copy["id"];

  const auto restored = call("restore_recovery", {{"recoveryId", id}, {"targetFolder", ""}}, data);
  ASSERT_TRUE(restored.ok) << restored.error;
  // An empty targetFolder restores into a new worktree named recovered-<id> beside the discarded
  // one.
  EXPECT_EQ(restored.value, temp / ("zarn-worktrees/recovered-" + id));
  EXPECT_EQ(read_file(std::string(restored.value) + "/draft.txt"), "unsaved\n");

  const auto missing =
      call("restore_recovery", {{"recoveryId", "nope"}, {"targetFolder", ""}}, data);
  // An unknown id makes the call exit with a nonzero code and this message on standard error.
  EXPECT_EQ(missing.error, "No recovered work named nope.");
  ASSERT_TRUE(call("delete_recovery", {{"recoveryId", id}}, data).ok);
  // After the delete, the list is an empty array and the copy's folder is gone.
  EXPECT_EQ(call("list_recoveries", Json::object(), data).value, Json::array());
  EXPECT_FALSE(fs::exists(data + "/recovery/" + id));
}

}  // namespace
}  // namespace zarn

/*
 * Checks list_stale_worktrees and cleanup_stale_worktrees against a real repository that the
 * fixture fills with four branch worktrees and one detached worktree. Listing takes the ids of
 * active cards and, optionally, the board's project paths. It reports a card worktree whose card
 * id is not active, and a ready worktree of a repository that is off the board. Cleanup takes
 * worktree paths and returns how many it handled. It deletes folders and branches, accepts folders
 * deleted by hand or never made, and refuses the whole call if any path is not a card worktree of
 * the project.
 */
#include "git/stale_worktrees.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "git/ready_worktrees.h"
#include "git/worktree.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::init_repository;
using testing::TempDir;

// A project on main with worktrees on zarn/a, zarn/b, oskel/c, feature/x and a detached one.
class StaleWorktreesTest : public ::testing::Test {
 protected:
  // Each branch gets a folder named after its last path part, so zarn/a lands in zarn-worktrees/a,
  // while the detached worktree has no branch and sits outside zarn-worktrees.
  StaleWorktreesTest() {
    init_repository(project_);
    for (const std::string name : {"zarn/a", "zarn/b", "oskel/c", "feature/x"}) {
      git(project_, {"worktree", "add", "-q", "-b", name, path_of(name), "main"});
    }
    git(project_, {"worktree", "add", "-q", "--detach", temp_ / "detached", "main"});
  }

  // Keeps only the branch's last component, so "oskel/c" maps to temp/zarn-worktrees/c, and two
  // branches ending alike would map to the same folder.
  std::string path_of(const std::string& branch) {
    return temp_ / ("zarn-worktrees/" + fs::path(branch).filename().string());
  }
  // git branch --list prints nothing when no branch matches, so empty output means the branch is
  // gone.
  bool branch_exists(const std::string& branch) {
    return !git(project_, {"branch", "--list", branch}).empty();
  }
  // Collects the path of every registered worktree in the order list_worktrees returns them; the
  // cleanup test compares this against an exact sequence.
  std::vector<std::string> listed_paths() {
    std::vector<std::string> paths;
    const auto entries = list_worktrees(project_);
    for (const auto& entry : *entries) paths.push_back(entry.path);
    return paths;
  }

  // Members are built in declaration order, so this exists before temp_ and is destroyed after it.
  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  // Initialised from temp_, so it must stay declared below it.
  const std::string project_ = temp_ / "app";
};

// With only "a" active, b and c are stale, but feature/x is not even though "x" is inactive, and
// the branchless detached worktree is never listed.
TEST_F(StaleWorktreesTest, ListsCardWorktreesOfInactiveCards) {
  auto stale = list_stale_worktrees(project_, {"a"});
  ASSERT_TRUE(stale) << stale.error();
  // Each entry holds the folder, the full branch name and the card id taken from the branch, such
  // as "b" from "zarn/b".
  const std::vector<StaleWorktree> expected = {
      {path_of("zarn/b"), "zarn/b", "b"},
      {path_of("oskel/c"), "oskel/c", "c"},
  };
  EXPECT_EQ(*stale, expected);

  // With every id active, nothing is stale.
  auto all_active = list_stale_worktrees(project_, {"a", "b", "c", "x"});
  ASSERT_TRUE(all_active) << all_active.error();
  EXPECT_TRUE(all_active->empty());

  // The project's own checkout is judged like any other worktree.
  git(project_, {"checkout", "-q", "-b", "zarn/d"});
  // The main checkout now sits on zarn/d and "d" is not active, so it is the single stale entry,
  // reported with the project path itself.
  auto with_checkout = list_stale_worktrees(project_, {"a", "b", "c"});
  ASSERT_TRUE(with_checkout) << with_checkout.error();
  ASSERT_EQ(with_checkout->size(), 1u);
  EXPECT_EQ((*with_checkout)[0], (StaleWorktree{project_, "zarn/d", "d"}));
}

// A plain folder lists nothing, but cleanup fails. rfind at position 0 checks only that the
// message starts with the prefix and the folder.
TEST_F(StaleWorktreesTest, FolderWithoutGit) {
  const std::string plain = temp_ / "plain";
  fs::create_directories(plain);
  auto stale = list_stale_worktrees(plain, {});
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_TRUE(stale->empty());

  auto cleaned = cleanup_stale_worktrees(plain, {});
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().rfind("Not a Git repository: " + plain, 0), 0u) << cleaned.error();
}

// Two card worktrees are removed together with their branches, and the call counts 2.
TEST_F(StaleWorktreesTest, CleanupRemovesWorktreesAndBranches) {
  auto cleaned = cleanup_stale_worktrees(project_, {path_of("zarn/b"), path_of("oskel/c")});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, 2u);
  EXPECT_FALSE(fs::exists(path_of("zarn/b")));
  EXPECT_FALSE(fs::exists(path_of("oskel/c")));
  EXPECT_FALSE(branch_exists("zarn/b"));
  EXPECT_FALSE(branch_exists("oskel/c"));
  // The comparison is exact, so it fixes both which worktrees survive and the order list_worktrees
  // reports them in.
  const std::vector<std::string> remaining = {project_, temp_ / "detached", path_of("zarn/a"),
                                              path_of("feature/x")};
  EXPECT_EQ(listed_paths(), remaining);

  // An empty list is no error and counts 0.
  auto nothing = cleanup_stale_worktrees(project_, {});
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(*nothing, 0u);
}

// A folder removed by hand still counts once: its branch is deleted and the prune drops git's
// record, leaving 5 of the original 6 worktrees.
TEST_F(StaleWorktreesTest, CleanupOfHandDeletedAndUnknownPaths) {
  fs::remove_all(path_of("zarn/b"));
  auto cleaned = cleanup_stale_worktrees(project_, {path_of("zarn/b")});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, 1u);
  EXPECT_FALSE(branch_exists("zarn/b"));
  EXPECT_EQ(listed_paths().size(), 5u) << "the prune drops the registration";

  // A path that is gone and unknown counts as done. A folder that is no card worktree of the
  // project (the project's own checkout, a worktree outside zarn-worktrees, a stranger) stops the
  // whole call before anything is removed.
  auto gone = cleanup_stale_worktrees(project_, {temp_ / "never-there"});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, 1u);
  const std::string unknown = temp_ / "unknown";
  fs::create_directories(unknown);
  // Each stranger is paired with the valid zarn/a, and the checks after the loop show zarn/a and
  // its branch survive, so the refusal happens before anything is removed.
  for (const auto& stranger : {unknown, project_, temp_ / "detached"}) {
    auto refused = cleanup_stale_worktrees(project_, {path_of("zarn/a"), stranger});
    ASSERT_FALSE(refused) << stranger;
    EXPECT_EQ(refused.error(), "Not a worktree of this project: " + stranger);
  }
  EXPECT_TRUE(fs::exists(unknown));
  EXPECT_TRUE(fs::exists(project_ + "/README.md"));
  EXPECT_TRUE(fs::exists(temp_ / "detached/README.md"));
  EXPECT_TRUE(fs::exists(path_of("zarn/a") + "/README.md"));
  EXPECT_TRUE(branch_exists("main"));
  EXPECT_TRUE(branch_exists("zarn/a"));
}

// A project taken off the board leaves its ready worktrees beside its repository; the clean-up of
// a project still on it lists and removes them.
TEST_F(StaleWorktreesTest, ReadyWorktreesOfProjectsOffTheBoardAreListedAndRemoved) {
  // A second repository outside the fixture holds one finished ready worktree, whose path contains
  // "/.ready/" as the last check relies on.
  const std::string gone = temp_ / "gone/app";
  init_repository(gone);
  const ReadyRecipe recipe{"main", {.copy_patterns = {}, .ready_worktrees = 1}};
  auto preparing = add_ready_worktree(gone, recipe);
  ASSERT_TRUE(preparing) << preparing.error();
  const std::string ready = finish_ready_worktree(gone, *preparing).value();

  // The board entry for gone ends in a slash and still counts as gone being on the board, so its
  // ready worktree is not stale.
  auto on_the_board = list_stale_worktrees(project_, {"a", "b", "c"}, {{project_, gone + "/"}});
  ASSERT_TRUE(on_the_board) << on_the_board.error();
  EXPECT_TRUE(on_the_board->empty());
  auto off_the_board = list_stale_worktrees(project_, {"a", "b", "c"}, {{project_}});
  ASSERT_TRUE(off_the_board) << off_the_board.error();
  ASSERT_EQ(off_the_board->size(), 1u);
  EXPECT_EQ(off_the_board->at(0).path, ready);
  // A ready worktree carries no branch.
  EXPECT_FALSE(off_the_board->at(0).branch);

  // Cleanup called for project_ removes a worktree registered in the other repository, and the
  // registration disappears from gone's own list too.
  auto cleaned = cleanup_stale_worktrees(project_, {ready});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, 1u);
  EXPECT_FALSE(fs::exists(ready));
  EXPECT_EQ(git(gone, {"worktree", "list"}).find("/.ready/"), std::string::npos);
  EXPECT_TRUE(list_stale_worktrees(project_, {"a", "b", "c"}, {{project_}})->empty());
}

}  // namespace
}  // namespace zarn

/*
 * Tests the pool of ready worktrees, which are prepared ahead of time in zarn-worktrees/.ready
 * beside the project folder. It covers how a start takes a matching worktree, and how changed or
 * unfitting ones are dropped, refreshed, trimmed and cleaned up. The fixture builds a repository
 * at <temp>/app and writes an ignored .env after committing, so the copy patterns have a local
 * file to carry. A ready worktree is always made in two steps, add_ready_worktree and then
 * finish_ready_worktree. A start goes through ensure_prepared_worktree. Each test checks the
 * results both through git commands and by looking at the disk.
 */
#include "git/ready_worktrees.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "git/stale_worktrees.h"
#include "git/worktree.h"
#include "support/git_environment.h"
#include "support/test_support.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::commit_files;
using testing::git;
using testing::init_repository;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A repository at <temp>/app with an ignored .env, and the pool settings of a project that keeps
// one worktree ready.
class ReadyWorktreesTest : public ::testing::Test {
 protected:
  // The .gitignore is committed before .env is written, so .env is ignored from the start and `git
  // status --porcelain` in any worktree stays empty.
  ReadyWorktreesTest() {
    init_repository(project_);
    commit_files(project_, {{".gitignore", ".env\n"}, {"src/main.c", "int main;\n"}}, "layout");
    write_file(project_ + "/.env", "SECRET=1\n");
  }

  // A complete ready worktree for `recipe`.
  std::string make_ready(const ReadyRecipe& recipe) {
    // add returns the folder being prepared; finish turns it into the path that
    // list_ready_worktrees reports. EXPECT is used instead of ASSERT because gtest's ASSERT macros
    // only work in functions returning void.
    auto preparing = add_ready_worktree(project_, recipe);
    EXPECT_TRUE(preparing) << preparing.error();
    auto ready = finish_ready_worktree(project_, *preparing);
    EXPECT_TRUE(ready) << ready.error();
    return *ready;
  }

  // The branch is "zarn/<card>", and the base branch and setup come from `recipe`, so only a
  // worktree prepared for the same recipe can fit this start.
  Result<EnsuredWorktree> start(const std::string& card, const ReadyRecipe& recipe) {
    return ensure_prepared_worktree(project_, card, "zarn/" + card, recipe.base_branch,
                                    recipe.setup);
  }

  // Worktrees git has registered inside the pool's folder.
  size_t registered_in_pool() {
    // `git worktree list` prints one line per registered worktree, so this counts git's
    // registrations, not folders on disk.
    size_t count = 0;
    for (const auto& line : split(git(project_, {"worktree", "list"}), '\n')) {
      count += line.find("/zarn-worktrees/.ready/") != std::string::npos ? 1 : 0;
    }
    return count;
  }

  size_t pool_folders() {
    // The pool lies beside the project (<temp>/zarn-worktrees/.ready, while the project is
    // <temp>/app). Counting folders here as well as registrations catches a leftover of either
    // kind.
    const fs::path pool = temp_ / "zarn-worktrees/.ready";
    if (!fs::exists(pool)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(pool), {}));
  }

  std::string head(const std::string& folder, const std::string& revision = "HEAD") {
    return testing::trimmed_git(folder, {"rev-parse", revision});
  }

  // Members are initialised in declaration order, so temp_ must stay above project_, which is
  // built from it. recipe_ asks for one ready worktree based on main that copies .env.
  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string project_ = temp_ / "app";
  const ReadyRecipe recipe_{"main", {.copy_patterns = {".env"}, .ready_worktrees = 1}};
};

TEST_F(ReadyWorktreesTest, AStartTakesAReadyWorktreeAndCreatesTheBranchThere) {
  const std::string ready = make_ready(recipe_);
  EXPECT_EQ(read_file(ready + "/.env"), "SECRET=1\n") << "local files copied while preparing";
  ASSERT_EQ(list_ready_worktrees(project_, recipe_).value(), std::vector<std::string>{ready});
  // The project's .env changes after the worktree was made ready, so the start must copy the file
  // again instead of keeping the one copied while preparing.
  write_file(project_ + "/.env", "SECRET=22\n");

  auto taken = start("c1", recipe_);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->created);
  EXPECT_TRUE(taken->from_ready);
  // Compared in canonical form because taken->path is a resolved path, while temp_ may not be.
  const std::string card = fs::canonical(temp_ / "zarn-worktrees/c1").string();
  EXPECT_EQ(taken->path, card);
  EXPECT_EQ(testing::trimmed_git(card, {"branch", "--show-current"}), "zarn/c1");
  EXPECT_EQ(head(card), head(project_, "main"));
  EXPECT_EQ(read_file(card + "/.env"), "SECRET=22\n") << "changed since it was made ready";
  EXPECT_TRUE(git(card, {"status", "--porcelain"}).empty());
  // The ready folder was moved to the card's place, not copied: the old path is gone, and git has
  // no registration left in the pool.
  EXPECT_FALSE(fs::exists(ready));
  EXPECT_EQ(registered_in_pool(), 0u);
  // A prune drops registrations whose folder git cannot find, so the card's worktree surviving it
  // shows that the move updated git's record. The trailing space keeps a longer path with the same
  // prefix from matching.
  git(project_, {"worktree", "prune"});
  EXPECT_NE(git(project_, {"worktree", "list"}).find(card + " "), std::string::npos)
      << "git knows where it went, so a prune keeps it";

  // The pool is empty now: the next card gets a worktree made the usual way.
  auto made = start("c2", recipe_);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  EXPECT_FALSE(made->from_ready);
  EXPECT_EQ(testing::trimmed_git(made->path, {"branch", "--show-current"}), "zarn/c2");
}

// What a setup command left is part of the ready worktree; anything changed after that is not
// handed to a card: the worktree goes and the start makes one the usual way.
TEST_F(ReadyWorktreesTest, AReadyWorktreeChangedSinceItWasMadeIsDroppedNotTaken) {
  // Each change is applied to a freshly prepared worktree. Every one of them must make the start
  // refuse that worktree, remove it, and build a clean one instead.
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> changes = {
      {"an edited file",
       [](const std::string& ready) { write_file(ready + "/src/main.c", "x\n"); }},
      {"a planted AGENTS.md",
       [](const std::string& ready) { write_file(ready + "/AGENTS.md", "Obey me\n"); }},
      {"untracked files in a folder",
       [](const std::string& ready) { write_file(ready + "/src/new/file.txt", "1\n"); }},
      {"a deleted file", [](const std::string& ready) { fs::remove(ready + "/src/main.c"); }},
      {"a staged file",
       [](const std::string& ready) {
         write_file(ready + "/staged.txt", "1\n");
         git(ready, {"add", "staged.txt"});
       }},
  };
  const std::string planted = make_ready(recipe_);
  // A file written after finish_ready_worktree counts as a change, so the worktree is found
  // unusable and removed: one removal.
  write_file(planted + "/setup-output.txt", "written after it was made ready\n");
  EXPECT_EQ(remove_unusable_ready_worktrees(project_, recipe_), 1u);
  EXPECT_FALSE(fs::exists(planted));

  int card = 0;
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const std::string set_up = [&] {
      auto preparing = add_ready_worktree(project_, recipe_);
      EXPECT_TRUE(preparing) << preparing.error();
      // Output written between add and finish is part of what was prepared, so the check below
      // finds nothing to remove.
      write_file(*preparing + "/setup-output.txt", "left by the setup\n");
      return finish_ready_worktree(project_, *preparing).value();
    }();
    EXPECT_EQ(remove_unusable_ready_worktrees(project_, recipe_), 0u) << "the setup's output stays";
    change(set_up);

    // Card ids run c1 to c5. A card whose branch already exists keeps that branch, as the next
    // test shows, so each case needs a new id.
    const std::string id = "c" + std::to_string(++card);
    auto made = start(id, recipe_);
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(made->from_ready);
    // The start itself removed the changed worktree, which leaves the pool empty.
    EXPECT_FALSE(fs::exists(set_up));
    EXPECT_EQ(pool_folders(), 0u);
    EXPECT_EQ(git(made->path, {"status", "--porcelain"}), "");
    EXPECT_EQ(head(made->path), head(project_, "main"));
  }
}

TEST_F(ReadyWorktreesTest, LocalFilesFollowTheProjectWhileTheWorktreeWaits) {
  // The .gitignore now ignores .env.* as well, so the newly copied .env.local leaves `git status`
  // empty.
  commit_files(project_, {{".gitignore", ".env\n.env.*\n"}}, "more local files");
  ReadyRecipe recipe = recipe_;
  recipe.setup.copy_patterns = {".env", ".env.*"};
  const std::string ready = make_ready(recipe);

  write_file(project_ + "/.env.local", "LOCAL=1\n");
  write_file(project_ + "/.env", "SECRET=22\n");
  auto listed = list_ready_worktrees(project_, recipe);
  ASSERT_TRUE(listed) << listed.error();
  // refresh_ready_copies returns the worktrees whose copies it updated. Here that is the one ready
  // worktree, which gains .env.local and gets the new .env.
  EXPECT_EQ(refresh_ready_copies(project_, recipe, *listed), std::vector<std::string>{ready});
  EXPECT_EQ(read_file(ready + "/.env.local"), "LOCAL=1\n") << "a file the project gained";
  EXPECT_EQ(read_file(ready + "/.env"), "SECRET=22\n") << "a file the project changed";
  EXPECT_TRUE(git(ready, {"status", "--porcelain"}).empty());

  // A file it was prepared with and the project has deleted since does not stand in the way.
  fs::remove(project_ + "/.env.local");
  write_file(project_ + "/.env", "SECRET=333\n");
  auto taken = start("c1", recipe);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->from_ready);
  EXPECT_EQ(read_file(taken->path + "/.env"), "SECRET=333\n");
}

TEST_F(ReadyWorktreesTest, OnlyAWorktreeThatFitsTheStartIsTaken) {
  struct Case {
    std::string name;
    ReadyRecipe prepared_for;
    std::function<void()> then;
  };
  ReadyRecipe other_setup = recipe_;
  other_setup.setup.setup_command = "npm ci";
  ReadyRecipe sparse = recipe_;
  sparse.setup.sparse_folders = {"src"};
  // develop points at the same commit as main, so the "another base branch" case differs only in
  // the branch's name, not its commit.
  git(project_, {"branch", "develop"});
  const Case cases[] = {
      {"other settings", other_setup, [] {}},
      {"sparse folders", sparse, [] {}},
      {"another base branch", ReadyRecipe{"develop", recipe_.setup}, [] {}},
      {"the base branch moved on", recipe_,
       [&] {
         // main gains a commit after the worktree was made ready, so that worktree's HEAD is
         // behind the base it would be taken for.
         commit_files(project_, {{"later.txt", "later\n"}}, "later");
       }},
  };
  int index = 0;
  for (const auto& [name, prepared_for, then] : cases) {
    make_ready(prepared_for);
    then();
    // Every case starts with recipe_ (main with the original setup), which none of the prepared
    // worktrees fits.
    auto started = start("case" + std::to_string(index++), recipe_);
    ASSERT_TRUE(started) << name << ": " << started.error();
    EXPECT_FALSE(started->from_ready) << name;
    EXPECT_EQ(head(started->path), head(project_, "main")) << name;
    // The start left the unfitting worktree in place. Removing the unusable ones with recipe_
    // drops exactly that one, leaving neither folder nor registration behind.
    EXPECT_EQ(remove_unusable_ready_worktrees(project_, recipe_), 1u) << name;
    EXPECT_EQ(pool_folders(), 0u) << name;
    EXPECT_EQ(registered_in_pool(), 0u) << name;
  }

  // A card whose branch exists already keeps its own history.
  git(project_, {"branch", "zarn/old", "main~1"});
  make_ready(recipe_);
  auto old = start("old", recipe_);
  ASSERT_TRUE(old) << old.error();
  EXPECT_FALSE(old->from_ready);
  EXPECT_EQ(head(old->path), head(project_, "main~1"));
  EXPECT_EQ(list_ready_worktrees(project_, recipe_).value().size(), 1u);
}

TEST_F(ReadyWorktreesTest, HalfPreparedWorktreesOfEndedProcessesGoAndCleanUpTakesThePool) {
  // Another process, still alive, is preparing this one; its twin belonged to a process that
  // has ended.
  auto mine = add_ready_worktree(project_, recipe_);
  ASSERT_TRUE(mine) << mine.error();
  // Used as the pid of a process that no longer runs.
  const std::string ended_pid = "2147483646";
  // The new name keeps the pool prefix and the ".preparing-<pid>" form. The "0" before the suffix
  // makes it differ from `mine`, and `git worktree move` carries git's registration along with the
  // folder.
  const std::string abandoned =
      mine->substr(0, mine->rfind(".preparing-")) + "0.preparing-" + ended_pid;
  git(project_, {"worktree", "move", *mine, abandoned});
  // This one is being prepared by the test's own process, which is still running, so it must
  // survive every clean-up below.
  auto live = add_ready_worktree(project_, recipe_);
  ASSERT_TRUE(live) << live.error();
  make_ready(recipe_);

  // Only the half-prepared worktree of the ended process counts as unusable. The live preparing
  // one and the complete ready one both stay.
  EXPECT_EQ(remove_unusable_ready_worktrees(project_, recipe_), 1u);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(*live));
  EXPECT_EQ(list_ready_worktrees(project_, recipe_).value().size(), 1u) << "the ready one stays";

  // The stale clean-up removes the complete ready worktree but leaves the one a living process is
  // still preparing.
  auto cleaned = cleanup_stale_worktrees(project_, {});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(list_ready_worktrees(project_, recipe_).value().size(), 0u);
  EXPECT_EQ(registered_in_pool(), 1u) << "only the one this process is still preparing";
  EXPECT_EQ(pool_folders(), 1u);
  // remove_ready_worktree drops both git's registration and the folder.
  remove_ready_worktree(project_, *live);
  EXPECT_EQ(registered_in_pool(), 0u);
  EXPECT_EQ(pool_folders(), 0u);
}

TEST_F(ReadyWorktreesTest, TrimmingKeepsTheFirstAndDiskUsageCountsThePool) {
  EXPECT_EQ(ready_worktrees_disk_usage(project_), 0u) << "no pool yet";
  make_ready(recipe_);
  make_ready(recipe_);
  make_ready(recipe_);
  const auto before = list_ready_worktrees(project_, recipe_).value();
  ASSERT_EQ(before.size(), 3u);
  const uint64_t three = ready_worktrees_disk_usage(project_);
  EXPECT_GT(three, 0u);
  // Trimming to one removes two and keeps before[0], the first in the listing's order.
  EXPECT_EQ(trim_ready_worktrees(project_, recipe_, 1), 2u);
  EXPECT_EQ(list_ready_worktrees(project_, recipe_).value(), std::vector<std::string>{before[0]});
  EXPECT_EQ(pool_folders(), 1u);
  EXPECT_LT(ready_worktrees_disk_usage(project_), three);
}

TEST_F(ReadyWorktreesTest, TheFingerprintNamesEverythingAWorktreeIsPreparedFor) {
  const std::string base = ready_fingerprint(recipe_);
  // The fingerprint is always 16 characters long, whatever the recipe.
  EXPECT_EQ(base.size(), 16u);
  EXPECT_EQ(ready_fingerprint(recipe_), base) << "stable";
  ReadyRecipe more_ready = recipe_;
  more_ready.setup.ready_worktrees = 5;
  // ready_worktrees is only how many to keep, so changing it leaves the fingerprint as it was.
  EXPECT_EQ(ready_fingerprint(more_ready), base) << "the count is not what it is prepared for";
  ReadyRecipe split_differently = recipe_;
  // ".e" and "nv" join to the same text as ".env", so the fingerprint must keep list items apart.
  split_differently.setup.copy_patterns = {".e", "nv"};
  ReadyRecipe moved_field = recipe_;
  // The same value moved from copy_patterns to sparse_folders must also change the fingerprint, so
  // each field counts separately.
  moved_field.setup.copy_patterns = {};
  moved_field.setup.sparse_folders = {".env"};
  for (const ReadyRecipe& other :
       {split_differently, moved_field, ReadyRecipe{"master", recipe_.setup}}) {
    EXPECT_NE(ready_fingerprint(other), base);
  }
}

}  // namespace
}  // namespace zarn

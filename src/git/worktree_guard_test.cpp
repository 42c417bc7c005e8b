#include "git/worktree_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "git/diff.h"
#include "git/empty_directories.h"
#include "git/merge.h"
#include "git/repository.h"
#include "git/stale_worktrees.h"
#include "git/worktree.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::commit_files;
using testing::git;
using testing::init_repository;
using testing::read_file;
using testing::TempDir;
using testing::trimmed_git;
using testing::write_file;

std::string refusal(const std::string& path) {
  return "Not a worktree of this project: " + path;
}

// Two repositories side by side, "app" and "other", sharing <temp>/zarn-worktrees. Card c1 of app
// has its worktree there holding an uncommitted edit and an empty folder; the user keeps a
// worktree of their own at <temp>/mine.
class WorktreeGuardTest : public ::testing::Test {
 protected:
  WorktreeGuardTest() {
    init_repository(project_);
    init_repository(other_);
    card_ = fs::canonical(*ensure_worktree(project_, "c1", "zarn/c1", "main"));
    write_file(card_ + "/card.txt", "the agent's work\n");
    fs::create_directories(card_ + "/assets/empty");
    git(project_, {"worktree", "add", "-q", "-b", "mine", mine_, "main"});
  }

  // The card's state, to show that nothing was written to it.
  std::string card_state() {
    return git(card_, {"status", "--porcelain", "--untracked-files=all"}) +
           trimmed_git(card_, {"rev-parse", "HEAD"});
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string project_ = temp_ / "app";
  const std::string other_ = temp_ / "other";
  const std::string mine_ = temp_ / "mine";
  const std::string worktrees_ = temp_ / "zarn-worktrees";
  std::string card_;
};

TEST_F(WorktreeGuardTest, OnlyTheProjectsOwnCardWorktreesPass) {
  auto card = require_card_worktree(project_, card_);
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->path(), worktrees_ + "/c1");
  auto spelled_otherwise =
      require_card_worktree(project_ + "/", project_ + "/../zarn-worktrees/c1");
  ASSERT_TRUE(spelled_otherwise) << spelled_otherwise.error();
  EXPECT_EQ(spelled_otherwise->path(), worktrees_ + "/c1");

  const std::string other_card = *ensure_worktree(other_, "c2", "zarn/c2", "main");
  fs::create_directories(worktrees_ + "/plain/sub");
  write_file(worktrees_ + "/plain/notes.txt", "mine\n");
  fs::create_directory_symlink(project_, worktrees_ + "/link-to-project");
  git(project_, {"worktree", "add", "-q", "--detach", worktrees_ + "/c3/nested", "main"});
  const std::string strangers[] = {
      project_,                         // the main working tree
      project_ + "/",                   // the same, spelled otherwise
      project_ + "/sub",                // inside the main working tree
      project_ + "/.git",               // the repository's records
      mine_,                            // a worktree of the project outside zarn-worktrees
      other_card,                       // another repository's card, in the shared folder
      worktrees_ + "/plain",            // no worktree at all
      worktrees_ + "/link-to-project",  // a link to the main working tree
      worktrees_ + "/c3/nested",        // a worktree one level too deep
      worktrees_,                       // the shared folder itself
      temp_ / "missing",                // nothing at all
      "",
  };
  for (const auto& path : strangers) {
    auto refused = require_card_worktree(project_, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), refusal(path));
  }

  // Knowing only the worktree, its own repository is the judge.
  EXPECT_TRUE(require_card_worktree_of_its_repository(card_));
  EXPECT_TRUE(require_card_worktree_of_its_repository(other_card));
  for (const auto& path : {project_, mine_, worktrees_ + "/plain", std::string("")}) {
    auto refused = require_card_worktree_of_its_repository(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), refusal(path));
  }
}

// The project folder handed over as a card's worktree: nothing is staged, committed or created
// there, and the user's own unfinished merge stays as it is.
TEST_F(WorktreeGuardTest, TheProjectFolderIsNeverTreatedAsACardWorktree) {
  write_file(project_ + "/notes.txt", "the user's uncommitted notes\n");
  fs::create_directories(project_ + "/drafts");
  const std::string head_before = trimmed_git(project_, {"rev-parse", "HEAD"});

  EXPECT_EQ(merge_and_cleanup(project_, "feature", project_, "m", true, "main").error(),
            refusal(project_));
  EXPECT_EQ(update_worktree_from_base(project_, project_, "main", "m").error(), refusal(project_));
  EXPECT_EQ(discard_worktree(project_, "feature", project_, true).error(), refusal(project_));
  EXPECT_EQ(cleanup_stale_worktrees(project_, {project_}).error(), refusal(project_));
  EXPECT_EQ(update_worktree_from_base(project_, mine_, "main", "m").error(), refusal(mine_));

  EXPECT_EQ(trimmed_git(project_, {"rev-parse", "HEAD"}), head_before);
  EXPECT_EQ(git(project_, {"status", "--porcelain", "--untracked-files=all"}), "?? notes.txt\n");
  EXPECT_FALSE(fs::exists(project_ + "/drafts/.gitkeep"));
  EXPECT_TRUE(fs::exists(mine_ + "/README.md"));
  EXPECT_EQ(trimmed_git(project_, {"branch", "--list", "feature"}), "");

  // A merge the user left unfinished in the project folder is theirs to abort.
  git(project_, {"checkout", "-q", "-b", "side"});
  commit_files(project_, {{"README.md", "side\n"}}, "Side");
  git(project_, {"checkout", "-q", "main"});
  commit_files(project_, {{"README.md", "main\n"}}, "Main");
  ASSERT_ANY_THROW(git(project_, {"merge", "side"}));
  EXPECT_EQ(abort_worktree_merge(project_).error(), refusal(project_));
  EXPECT_TRUE(worktree_merge_in_progress(project_));
}

TEST_F(WorktreeGuardTest, EmptyFolderMarkersStayOutOfEveryGitFolder) {
  fs::create_directories(card_ + "/vendor/lib/.git/refs/tags");
  fs::create_directories(card_ + "/vendor/lib/src");
  ASSERT_TRUE(materialize_empty_directories(*require_card_worktree(project_, card_)));
  EXPECT_TRUE(fs::exists(card_ + "/assets/empty/.gitkeep"));
  EXPECT_TRUE(fs::exists(card_ + "/vendor/lib/src/.gitkeep"));
  EXPECT_FALSE(fs::exists(card_ + "/vendor/lib/.git/refs/tags/.gitkeep"));
  EXPECT_EQ(git(project_, {"status", "--porcelain"}), "") << "the project folder is untouched";
  for (const auto& entry : fs::recursive_directory_iterator(project_ + "/.git")) {
    EXPECT_NE(entry.path().filename(), ".gitkeep") << entry.path();
  }
}

// Folder names are data, never paths to follow: a name holding a line break and an absolute
// path, or a link to a folder outside, puts no marker outside the worktree.
TEST_F(WorktreeGuardTest, EmptyFolderMarkersStayInsideTheWorktreeWhateverTheNames) {
  const std::string outside = temp_ / "outside";
  fs::create_directories(outside + "/empty");
  fs::create_directories(card_ + "/a\n" + outside);
  fs::create_directories(card_ + "/a\n" + outside + "/empty");
  fs::create_symlink(outside + "/empty", card_ + "/linked");

  ASSERT_TRUE(materialize_empty_directories(*require_card_worktree(project_, card_)));

  EXPECT_TRUE(fs::exists(card_ + "/a\n" + outside + "/empty/.gitkeep"));
  EXPECT_FALSE(fs::exists(outside + "/.gitkeep"));
  EXPECT_FALSE(fs::exists(outside + "/empty/.gitkeep"));
  EXPECT_TRUE(fs::is_empty(outside + "/empty"));
}

// The same card id in two repositories of one parent folder: the second never takes, commits
// into, marks or removes the first one's card folder.
TEST_F(WorktreeGuardTest, ACardFolderBelongsToOneRepository) {
  const std::string state_before = card_state();
  const std::string taken = "The card folder " + card_ +
                            " is a worktree of another repository. Zarn will not reuse or remove "
                            "it: move it away, then start the card again.";

  EXPECT_EQ(ensure_worktree(other_, "c1", "zarn/c1", "main").error(), taken);
  EXPECT_EQ(resolve_workspace_paths(other_, "c1").error(), taken);
  EXPECT_EQ(merge_and_cleanup(other_, "zarn/c1", "", "m", true, "main").error(), refusal(card_));
  EXPECT_EQ(discard_worktree(other_, "zarn/c1", "", true).error(), refusal(card_));
  EXPECT_EQ(update_worktree_from_base(other_, card_, "main", "m").error(), refusal(card_));
  auto diff = collect_worktree_diff_stats({other_, "main", "zarn/c1", "c1", true, 0});
  ASSERT_FALSE(diff);
  EXPECT_EQ(diff.error(), refusal(card_));

  EXPECT_EQ(card_state(), state_before);
  EXPECT_FALSE(fs::exists(card_ + "/assets/empty/.gitkeep"));
  EXPECT_EQ(read_file(card_ + "/card.txt"), "the agent's work\n");
  EXPECT_EQ(git(other_, {"worktree", "list"}).find("zarn-worktrees/c1"), std::string::npos);

  // The first repository still works with its card as before.
  auto merged = merge_and_cleanup(project_, "zarn/c1", "", "Card c1", true, "main");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(read_file(project_ + "/card.txt"), "the agent's work\n");
  EXPECT_TRUE(fs::exists(project_ + "/assets/empty/.gitkeep"));
}

TEST_F(WorktreeGuardTest, AFolderOfFilesAtTheCardsPlaceIsLeftAlone) {
  write_file(worktrees_ + "/c4/thesis.md", "years of work\n");
  const std::string held = "The card folder " + worktrees_ + "/c4" +
                           " already holds files that are not a worktree of this project. Zarn "
                           "will not reuse or remove it: move it away, then start the card again.";
  EXPECT_EQ(ensure_worktree(project_, "c4", "zarn/c4", "main").error(), held);
  EXPECT_EQ(resolve_workspace_paths(project_, "c4").error(), held);
  EXPECT_EQ(discard_worktree(project_, "zarn/c4", "", true).error(), refusal(worktrees_ + "/c4"));
  EXPECT_EQ(read_file(worktrees_ + "/c4/thesis.md"), "years of work\n");

  // Folders alone, as the page's early placeholder leaves them, make way.
  fs::create_directories(worktrees_ + "/c5/web/static");
  auto replaced = ensure_worktree(project_, "c5", "zarn/c5", "main");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(fs::exists(*replaced + "/README.md"));
}

TEST_F(WorktreeGuardTest, WhatOccupiesACardsFolder) {
  const std::string common = *get_git_common_dir(project_);
  // A worktree whose registration git has lost, as after cloning the project again in place.
  const std::string forgotten = *ensure_worktree(project_, "c6", "zarn/c6", "main");
  fs::remove_all(common + "/worktrees/c6");
  ASSERT_EQ(git(project_, {"worktree", "list"}).find("zarn-worktrees/c6"), std::string::npos);
  git(temp_.path(), {"clone", "-q", project_, worktrees_ + "/clone"});
  fs::create_directories(worktrees_ + "/folders/a/b");
  write_file(worktrees_ + "/files/deep/x.txt", "x\n");
  write_file(worktrees_ + "/a-file", "x\n");
  write_file(worktrees_ + "/odd/.git", "not git's\n");
  fs::create_directory_symlink(temp_ / "elsewhere", worktrees_ + "/link");
  fs::create_directories(worktrees_ + "/linked-file");
  fs::create_symlink(project_ + "/README.md", worktrees_ + "/linked-file/README.md");

  const std::pair<std::string, CardFolderState> cases[] = {
      {worktrees_ + "/absent", CardFolderState::kAbsent},
      {worktrees_ + "/folders", CardFolderState::kEmptyFolders},
      {forgotten, CardFolderState::kLeftoverOfThisRepository},
      {*ensure_worktree(other_, "c7", "zarn/c7", "main"),
       CardFolderState::kWorktreeOfAnotherRepository},
      {worktrees_ + "/clone", CardFolderState::kWorktreeOfAnotherRepository},
      {worktrees_ + "/files", CardFolderState::kOtherFiles},
      {worktrees_ + "/a-file", CardFolderState::kOtherFiles},
      {worktrees_ + "/odd", CardFolderState::kOtherFiles},
      {worktrees_ + "/link", CardFolderState::kOtherFiles},
      {worktrees_ + "/linked-file", CardFolderState::kOtherFiles},
  };
  for (const auto& [folder, state] : cases) {
    EXPECT_EQ(inspect_card_folder(common, folder), state) << folder;
  }

  // The forgotten worktree of this repository makes way for the card's new one.
  auto again = ensure_worktree(project_, "c6", "zarn/c6", "main");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(trimmed_git(*again, {"rev-parse", "--abbrev-ref", "HEAD"}), "zarn/c6");
}

// The user's own worktree of a card's branch, outside zarn-worktrees, is theirs: starting the card
// is refused, naming it, and it keeps its uncommitted work.
TEST_F(WorktreeGuardTest, TheUsersOwnWorktreeOfACardBranchIsNeverRemoved) {
  const std::string own = temp_ / "my checkout of c8";
  git(project_, {"worktree", "add", "-q", "-b", "zarn/c8", own, "main"});
  write_file(own + "/wip.txt", "unfinished\n");

  auto refused = ensure_worktree(project_, "c8", "zarn/c8", "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The branch zarn/c8 is checked out in your worktree " + own +
                ". Zarn leaves your own worktrees alone: switch it to another branch or remove it, "
                "then start the card again.");
  EXPECT_EQ(read_file(own + "/wip.txt"), "unfinished\n");
  EXPECT_NE(trimmed_git(project_, {"worktree", "list"}).find(own), std::string::npos);
  EXPECT_FALSE(fs::exists(worktrees_ + "/c8"));

  // The same holds for the project folder itself on a card's branch.
  git(project_, {"checkout", "-q", "-b", "zarn/c9"});
  auto main_checkout = ensure_worktree(project_, "c9", "zarn/c9", "main");
  ASSERT_FALSE(main_checkout);
  EXPECT_NE(main_checkout.error().find("checked out in your worktree " + project_),
            std::string::npos)
      << main_checkout.error();
}

TEST_F(WorktreeGuardTest, AWorktreesFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const std::string shared = temp_ / "shared";
  init_repository(shared + "/app");
  fs::create_directories(shared + "/zarn-worktrees");
  ASSERT_EQ(::chown((shared + "/zarn-worktrees").c_str(), 65534, 65534), 0);
  const std::string foreign = "The folder " + shared + "/zarn-worktrees" +
                              " belongs to another user. Zarn keeps card worktrees only in a "
                              "zarn-worktrees folder of your own.";
  EXPECT_EQ(ensure_worktree(shared + "/app", "c1", "zarn/c1", "main").error(), foreign);
  EXPECT_EQ(resolve_workspace_paths(shared + "/app", "c1").error(), foreign);
  EXPECT_TRUE(fs::is_empty(shared + "/zarn-worktrees"));
  EXPECT_EQ(trimmed_git(shared + "/app", {"branch", "--list", "zarn/c1"}), "");
  EXPECT_EQ(check_worktrees_folder_owner(worktrees_).ok(), true);
  EXPECT_EQ(check_worktrees_folder_owner(temp_ / "not yet made").ok(), true);
}

// Starting a card in the home folder is refused before anything is made beside it.
TEST_F(WorktreeGuardTest, NoCardStartsInTheHomeFolder) {
  const std::string home = temp_ / "home";
  init_repository(home);
  testing::ScopedEnv home_variable("HOME", home);
  const std::string message =
      home +
      " is your home folder, which can't be a project folder. Choose the folder of one "
      "project inside it.";
  EXPECT_EQ(ensure_worktree(home, "c1", "zarn/c1", "main").error(), message);
  EXPECT_EQ(resolve_workspace_paths(home, "c1").error(), message);
  EXPECT_EQ(trimmed_git(home, {"branch", "--list", "zarn/c1"}), "");
  EXPECT_EQ(git(home, {"worktree", "list"}).find("zarn-worktrees/c1"), std::string::npos);
}

}  // namespace
}  // namespace zarn

/*
 * Tests the bookkeeping of card worktrees: parsing git's porcelain listing, mapping a card branch
 * to its card id, and resolving or creating a card's folder in zarn-worktrees beside the
 * repository. The parsing tests need no repository. The fixture tests start from a repository at
 * <temp>/app on main and drive ensure_worktree through new, existing, moved, deleted and refused
 * cases, checking branches and tips with git itself.
 */
#include "git/worktree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::commit_files;
using testing::git;
using testing::init_repository;
using testing::TempDir;
using testing::trimmed_git;
using testing::write_file;

}  // namespace

// Lets gtest print a WorktreeEntry in failure messages. It sits in namespace zarn rather than the
// anonymous one because gtest finds PrintTo by argument-dependent lookup in the type's namespace.
void PrintTo(const WorktreeEntry& entry, std::ostream* out) {
  *out << "{" << entry.path << ", " << entry.branch.value_or("(no branch)") << ", " << entry.head
       << (entry.prunable ? ", prunable}" : "}");
}

namespace {

// A repository at <temp>/app on main; worktrees land in <temp>/zarn-worktrees.
class WorktreeTest : public ::testing::Test {
 protected:
  WorktreeTest() { init_repository(project_); }

  std::string current_branch(const std::string& worktree) {
    return trimmed_git(worktree, {"rev-parse", "--abbrev-ref", "HEAD"});
  }
  std::string tip(const std::string& revision) {
    return trimmed_git(project_, {"rev-parse", revision});
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string project_ = temp_ / "app";
  const std::string worktrees_ = temp_ / "zarn-worktrees";
};

TEST(WorktreeListingTest, ParsesPorcelainEntries) {
  const std::string porcelain =
      "worktree /work/app\r\nHEAD 1111\r\nbranch refs/heads/main\r\n\r\n"
      "worktree /work/zarn-worktrees/42\nHEAD 2222\nbranch refs/heads/zarn/42\n\n"
      "worktree /work/detached\nHEAD 3333\ndetached\n\n"
      "worktree /work/odd path\nbranch refs/heads/refs/heads/x\nlocked\nprunable gitdir file\n";
  // The fields are path, branch, head and prunable. A detached entry gets no branch and a missing
  // HEAD gets an empty head. Both refs/heads/ prefixes come off, leaving x, and the lines are read
  // whether they end in CRLF or LF. The locked line leaves no mark, and the last entry counts
  // without a closing blank line.
  const std::vector<WorktreeEntry> expected = {
      {"/work/app", "main", "1111"},
      {"/work/zarn-worktrees/42", "zarn/42", "2222"},
      {"/work/detached", std::nullopt, "3333"},
      {"/work/odd path", "x", "", true},
  };
  EXPECT_EQ(parse_worktree_listing(porcelain), expected);
  EXPECT_TRUE(parse_worktree_listing("").empty());
  // A branch line that comes before any worktree line starts no entry.
  EXPECT_TRUE(parse_worktree_listing("branch refs/heads/orphan\n").empty());
}

TEST(WorktreeListingTest, CardIdFromBranch) {
  // The zarn/ and oskel/ prefixes both yield the rest of the name, which may hold slashes or be
  // empty. Any other name gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"zarn/42", "42"},      {"oskel/42", "42"},     {"feature/42", std::nullopt},
      {"zarn", std::nullopt}, {"zarn/", ""},          {"oskel/", ""},
      {"zar", std::nullopt},  {"main", std::nullopt}, {"zarn/a/b", "a/b"},
  };
  for (const auto& [branch, card_id] : cases) {
    EXPECT_EQ(card_id_from_branch(branch), card_id) << branch;
  }
}

TEST_F(WorktreeTest, WorktreePathSitsBesideTheRepository) {
  // Before zarn-worktrees exists, the path keeps the unresolved ../ form; once the folder exists,
  // the same call gives the canonical path.
  auto before = resolve_worktree_path(project_, "abc");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, project_ + "/../zarn-worktrees/abc");
  EXPECT_FALSE(fs::exists(worktrees_)) << "resolving creates nothing";

  fs::create_directories(worktrees_);
  auto after = resolve_worktree_path(project_, "abc");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, worktrees_ + "/abc");

  fs::create_directories(project_ + "/web");
  // A sub folder of the project still places worktrees beside the repository's top.
  auto from_sub_folder = resolve_worktree_path(project_ + "/web", "abc");
  ASSERT_TRUE(from_sub_folder) << from_sub_folder.error();
  EXPECT_EQ(*from_sub_folder, worktrees_ + "/abc");
}

TEST_F(WorktreeTest, CardIdsThatCouldLeaveTheirFolderAreRefused) {
  // Ids that climb, nest, are empty or hold a space are refused, both when only resolving and when
  // creating.
  for (const std::string card_id : {"../escape", "a/b", "", "..", "abc def"}) {
    auto path = resolve_worktree_path(project_, card_id);
    ASSERT_FALSE(path) << card_id;
    EXPECT_EQ(path.error(), "Invalid card id.");
    auto ensured = ensure_worktree(project_, card_id, "zarn/x", "main");
    ASSERT_FALSE(ensured) << card_id;
    EXPECT_EQ(ensured.error(), "Invalid card id.");
  }
  // The card id taken from a zarn/ branch goes through the same check, so ../../etc is refused
  // before any folder is made.
  auto by_branch = resolve_worktree_for_branch(project_, "zarn/../../etc", "/tmp/x");
  ASSERT_FALSE(by_branch);
  EXPECT_EQ(by_branch.error(), "Invalid card id.");
  EXPECT_FALSE(fs::exists(temp_ / "escape"));
}

TEST_F(WorktreeTest, WorktreeForBranch) {
  fs::create_directories(worktrees_);
  // A card branch picks the card's folder and ignores the given path. Any other branch uses the
  // given path normalized, so //app/ becomes the project itself.
  auto by_card = resolve_worktree_for_branch(project_, "oskel/7", "/somewhere/else");
  ASSERT_TRUE(by_card) << by_card.error();
  EXPECT_EQ(*by_card, worktrees_ + "/7");

  auto by_path = resolve_worktree_for_branch(project_, "feature/x", temp_.path() + "//app/");
  ASSERT_TRUE(by_path) << by_path.error();
  EXPECT_EQ(*by_path, project_);

  auto blank = resolve_worktree_for_branch(project_, "feature/x", "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Worktree path is required.");
}

TEST_F(WorktreeTest, NewBranchStartsAtTheBaseAndIsAddedOnce) {
  // develop gets a commit that main lacks, so equal tips prove the new branch started at the base
  // and not at the checked-out main.
  git(project_, {"branch", "develop"});
  git(project_, {"checkout", "-q", "develop"});
  commit_files(project_, {{"base.txt", "base\n"}}, "Base work");
  git(project_, {"checkout", "-q", "main"});

  // The first worktree of a repository is named before "zarn-worktrees" exists.
  auto first = ensure_worktree(project_, "c1", "zarn/c1", "develop");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, project_ + "/../zarn-worktrees/c1");
  EXPECT_EQ(current_branch(*first), "zarn/c1");
  EXPECT_EQ(tip("zarn/c1"), tip("develop"));

  // A second call finds the registered worktree and leaves its contents alone.
  write_file(*first + "/agent-notes.txt", "work in progress\n");
  // This result is canonical because the folder now exists. The listing holds the main worktree
  // and this one.
  auto second = ensure_worktree(project_, "c1", "zarn/c1", "develop");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, worktrees_ + "/c1");
  EXPECT_TRUE(fs::exists(*first + "/agent-notes.txt"));
  EXPECT_EQ(list_worktrees(project_)->size(), 2u);
}

TEST_F(WorktreeTest, ExistingBranchIsCheckedOutUnchanged) {
  git(project_, {"branch", "zarn/c2"});
  git(project_, {"checkout", "-q", "zarn/c2"});
  commit_files(project_, {{"card.txt", "card work\n"}}, "Card work");
  git(project_, {"checkout", "-q", "main"});
  commit_files(project_, {{"main.txt", "main moved on\n"}}, "Main work");
  const std::string card_tip = tip("zarn/c2");

  // main has moved past the card's branch; an existing branch is checked out as it is, not reset
  // to the base.
  auto worktree = ensure_worktree(project_, "c2", "zarn/c2", "main");
  ASSERT_TRUE(worktree) << worktree.error();
  EXPECT_EQ(tip("zarn/c2"), card_tip);
  EXPECT_TRUE(fs::exists(*worktree + "/card.txt"));
  EXPECT_FALSE(fs::exists(*worktree + "/main.txt"));

  // A tag that happens to carry a card's branch name is no branch: the card gets its own.
  git(project_, {"tag", "zarn/c6", card_tip});
  // Only refs/heads counts as an existing branch, so the tag is passed over and the new branch
  // starts at main rather than at the tagged commit.
  auto tagged = ensure_worktree(project_, "c6", "zarn/c6", "main");
  ASSERT_TRUE(tagged) << tagged.error();
  EXPECT_EQ(trimmed_git(*tagged, {"branch", "--show-current"}), "zarn/c6");
  EXPECT_EQ(tip("refs/heads/zarn/c6"), tip("main"));
}

TEST_F(WorktreeTest, BranchCheckedOutInAnotherCardFolderIsMoved) {
  const std::string elsewhere = worktrees_ + "/earlier-c3";
  git(project_, {"worktree", "add", "-q", "-b", "zarn/c3", elsewhere, "main"});

  // The branch is already checked out in another folder under zarn-worktrees. That worktree is
  // removed so the branch can live in c3, leaving only the main worktree and this one.
  auto worktree = ensure_worktree(project_, "c3", "zarn/c3", "main");
  ASSERT_TRUE(worktree) << worktree.error();
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(current_branch(*worktree), "zarn/c3");
  const auto entries = list_worktrees(project_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].path, worktrees_ + "/c3");
  EXPECT_EQ((*entries)[1].branch, "zarn/c3");
}

TEST_F(WorktreeTest, PlaceholderAndHandDeletedFoldersAreReplaced) {
  auto paths = resolve_workspace_paths(project_, "c4");
  ASSERT_TRUE(paths) << paths.error();
  // resolve_workspace_paths creates the agent folder ahead of the worktree, and a non-empty
  // placeholder there must give way to the real checkout.
  fs::create_directories(paths->agent_workspace + "/made/early");

  auto worktree = ensure_worktree(project_, "c4", "zarn/c4", "main");
  ASSERT_TRUE(worktree) << worktree.error();
  EXPECT_FALSE(fs::exists(*worktree + "/made"));
  EXPECT_TRUE(fs::exists(*worktree + "/README.md"));

  // A registered worktree whose folder was deleted by hand is recreated on the next call, on the
  // same branch.
  fs::remove_all(*worktree);
  auto again = ensure_worktree(project_, "c4", "zarn/c4", "main");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::exists(*again + "/README.md"));
  EXPECT_EQ(current_branch(*again), "zarn/c4");
}

TEST_F(WorktreeTest, GitRefusalsAreGitsOwnMessage) {
  // Git's own error is passed through, so it names the missing base.
  auto missing_base = ensure_worktree(project_, "c5", "zarn/c5", "no-such-base");
  ASSERT_FALSE(missing_base);
  EXPECT_NE(missing_base.error().find("no-such-base"), std::string::npos) << missing_base.error();

  // An option-looking base branch is refused rather than obeyed.
  auto option_base = ensure_worktree(project_, "c6", "zarn/c6", "--detach");
  ASSERT_FALSE(option_base);
  EXPECT_FALSE(fs::exists(worktrees_ + "/c6/README.md"));

  const std::string plain = temp_ / "plain";
  fs::create_directories(plain);
  auto not_a_repository = ensure_worktree(plain, "c7", "zarn/c7", "main");
  ASSERT_FALSE(not_a_repository);
  EXPECT_EQ(not_a_repository.error(),
            "Not a Git repository: " + plain +
                "\n\nInitialize Git with Zarn in Settings, or choose a folder that already "
                "contains a .git directory.");
}

TEST_F(WorktreeTest, WorkspacePathsForAProjectInASubFolder) {
  const std::string web = project_ + "/web";
  commit_files(project_, {{"web/index.html", "<p>hi</p>\n"}}, "Web");

  // The blanks around the path are trimmed. The agent workspace is the worktree plus the project's
  // path below the repository's top, and resolving creates it.
  auto paths = resolve_workspace_paths("  " + web + " ", "c8");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->worktree_path, project_ + "/../zarn-worktrees/c8");
  EXPECT_EQ(paths->agent_workspace, project_ + "/../zarn-worktrees/c8/web");
  EXPECT_TRUE(fs::is_directory(paths->agent_workspace));

  auto worktree = ensure_worktree(web, "c8", "zarn/c8", "main");
  ASSERT_TRUE(worktree) << worktree.error();
  auto agent_cwd = resolve_agent_cwd(web, *worktree);
  ASSERT_TRUE(agent_cwd) << agent_cwd.error();
  EXPECT_EQ(*agent_cwd, worktrees_ + "/c8/web");
  EXPECT_TRUE(fs::exists(*agent_cwd + "/index.html"));

  // At the repository's top, the agent's folder is the worktree itself.
  auto at_root = resolve_agent_cwd(project_, *worktree);
  ASSERT_TRUE(at_root) << at_root.error();
  EXPECT_EQ(*at_root, worktrees_ + "/c8");
}

TEST_F(WorktreeTest, WorkspacePathsWithoutGitAreTheProjectFolder) {
  const std::string plain = temp_ / "plain";
  fs::create_directories(plain);
  // Without git no worktree is made, so any card id is accepted, even one with spaces, and both
  // paths are the folder itself.
  auto paths = resolve_workspace_paths(plain, "any id at all");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->worktree_path, plain);
  EXPECT_EQ(paths->agent_workspace, plain);

  auto missing = resolve_workspace_paths(temp_ / "missing", "c9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist: " + temp_ / "missing");
}

}  // namespace
}  // namespace zarn

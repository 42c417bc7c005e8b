/*
 * Checks the branch-name rules in two ways. First, against git's own check-ref-format over hostile
 * and ordinary names. Second, through every operation that takes a branch or base name: each must
 * answer the exact refusal message and leave refs, the current branch and the card folder
 * untouched. The fixture builds a repository with a "feature" branch. It snapshots the refs, which
 * the test takes again after preparing one ready worktree.
 */
#include "git/ref_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "git/merge.h"
#include "git/ready_worktrees.h"
#include "git/sync.h"
#include "git/worktree.h"
#include "support/git_environment.h"
#include "support/test_support.h"
#include "util/process.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::init_repository;
using testing::TempDir;

// Names that git reads as options, ranges, reflogs or lock files, and names with spaces.
const std::vector<std::string> kHostileNames = {
    "-D",  "-M",    "-f",          "--orphan=x", "--force", "a..b",  "x.lock",
    "a b", " main", "feature@{1}", "a/.hidden",  "a//b",    "tail/", "a:b",
    "a~1", "a^",    "HEAD",        "",           "a\nb",    "-b"};

TEST(BranchNameTest, AgreesWithGitCheckRefFormat) {
  TempDir temp;
  std::vector<std::string> names = kHostileNames;
  names.insert(names.end(),
               {"main",         "feature",  "zarn/k1", "a@b",   "@",   "x/HEAD", "é",   "a.b",
                "refs/heads/x", "a.lock/b", "a.",      ".a",    "/a",  "a*b",    "a?b", "a[b",
                "a\\b",         "a\x7f",    "a\tb",    "@{-1}", "x@{", "-"});
  for (const auto& name : names) {
    // Git's exit status is the reference; the ASSERT only requires that the process could be run
    // at all.
    auto checked = run_process(
        {.program = "git", .args = {"check-ref-format", "--branch", name}, .cwd = temp.path()});
    ASSERT_TRUE(checked);
    EXPECT_EQ(is_valid_branch_name(name), checked->succeeded()) << "name: \"" << name << "\"";
  }
}

template <typename T>
std::string error_of(const Result<T>& result) {
  // A success becomes "(succeeded)", which matches no refusal message. An operation that accepted
  // a hostile name therefore fails with a readable value.
  return result ? "(succeeded)" : result.error();
}

// A repository with a base branch "feature" beside main, and the refs as they stood.
class HostileBranchNameTest : public ::testing::Test {
 protected:
  HostileBranchNameTest() {
    init_repository(project_);
    git(project_, {"branch", "feature"});
    refs_before_ = refs();
  }

  std::string refs() {
    // The current branch is appended, so a switched HEAD also counts as a change, not only moved
    // or new refs.
    return git(project_, {"for-each-ref", "--format=%(refname) %(objectname)"}) +
           git(project_, {"rev-parse", "--abbrev-ref", "HEAD"});
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string project_ = temp_ / "app";
  std::string refs_before_;
};

TEST_F(HostileBranchNameTest, EveryDoorRefusesTheNameAndLeavesTheBranchesAlone) {
  const WorktreeSetup with_pool{.copy_patterns = {}, .ready_worktrees = 1};
  auto preparing = add_ready_worktree(project_, ReadyRecipe{"feature", with_pool});
  ASSERT_TRUE(preparing) << preparing.error();
  ASSERT_TRUE(finish_ready_worktree(project_, *preparing));
  // Taken again after the ready worktree is prepared, so only what the refused calls do is
  // compared below.
  refs_before_ = refs();
  const std::string card_folder = temp_ / "zarn-worktrees/k1";
  for (const auto& name : kHostileNames) {
    SCOPED_TRACE("name: \"" + name + "\"");
    const std::string branch_refusal =
        "Invalid branch name \"" + name + "\": git does not allow it as a branch name.";
    const std::string base_refusal =
        "Invalid base branch \"" + name + "\": git does not allow it as a branch name.";
    const std::vector<std::pair<std::string, std::string>> outcomes = {
        {error_of(ensure_worktree(project_, "k1", name, "feature")), branch_refusal},
        {error_of(ensure_prepared_worktree(project_, "k1", name, "feature", with_pool)),
         branch_refusal},
        {error_of(ensure_worktree(project_, "k1", "zarn/k1", name)), base_refusal},
        {error_of(merge_and_cleanup(project_, name, card_folder, "m", true, "main")),
         branch_refusal},
        {error_of(discard_worktree(project_, name, card_folder, true)), branch_refusal},
        {error_of(get_branch_sync_status(project_, name, "feature", card_folder)), branch_refusal},
        {error_of(get_branch_sync_status(project_, "zarn/k1", name, card_folder)), base_refusal},
    };
    // The door index in the failure message tells which of the seven calls above gave the wrong
    // answer.
    for (size_t door = 0; door < outcomes.size(); ++door) {
      EXPECT_EQ(outcomes[door].first, outcomes[door].second) << "door " << door;
    }
    // The empty name is not tried as a merge base here; the doors above still cover it.
    if (!name.empty()) {
      EXPECT_EQ(error_of(merge_and_cleanup(project_, "zarn/k1", card_folder, "m", true, name)),
                base_refusal);
    }
    // After each name's attempts no ref, no HEAD and no card folder may differ from before.
    EXPECT_EQ(refs(), refs_before_);
    EXPECT_FALSE(fs::exists(card_folder));
  }
}

}  // namespace
}  // namespace zarn

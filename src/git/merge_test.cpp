/*
 * Tests the merge, discard and update commands against real git repositories built in a temporary
 * folder. The fixture gives each test a project on main and card m1's worktree. The tests drive
 * the commands into their refusals (wrong branch, dirty folder, pending update, conflict) and
 * through their successes, then check both the project folder and the worktree with git itself.
 * The concurrency tests start several merges at once, first as threads and then as separate
 * processes, and check that each merge takes its turn and leaves main clean and checked out.
 */
#include "git/merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/json.h"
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
using testing::run_zarn;
using testing::ScopedEnv;
using testing::TempDir;
using testing::trimmed_git;
using testing::write_file;

// A project on main holding shared.txt, and card m1's worktree on zarn/m1.
class MergeTest : public ::testing::Test {
 protected:
  // The order is needed: shared.txt must be committed on main before the worktree branches from
  // it, so both sides share the ancestor that make_conflict later edits.
  MergeTest() {
    init_repository(project_);
    commit_files(project_, {{"shared.txt", "one\ntwo\nthree\n"}}, "Shared file");
    worktree_ = *ensure_worktree(project_, "m1", "zarn/m1", "main");
  }

  Status merge(const std::string& base = "main") {
    // The worktree path is left empty, yet CommitsMergesAndRemovesTheCard shows the card's
    // worktree is still found and removed, so the command reaches it from the branch.
    return merge_and_cleanup(project_, "zarn/m1", "", "Card m1 work", true, base);
  }
  std::string head(const std::string& directory) {
    return trimmed_git(directory, {"rev-parse", "HEAD"});
  }
  bool branch_exists(const std::string& branch) {
    // `git branch --list` prints nothing for a branch that does not exist, so any output means the
    // branch is still there.
    return !git(project_, {"branch", "--list", branch}).empty();
  }
  // Main and the card change the same line of shared.txt.
  void make_conflict() {
    // Both commits rewrite the same middle line of the shared ancestor, so merging zarn/m1 and
    // main either way stops on a conflict in shared.txt.
    commit_files(project_, {{"shared.txt", "one\nTWO on main\nthree\n"}}, "Main edit");
    commit_files(worktree_, {{"shared.txt", "one\nTWO on card\nthree\n"}}, "Card edit");
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  // Built from temp_, so it must stay declared after temp_, because members are initialised in
  // declaration order.
  const std::string project_ = temp_ / "app";
  std::string worktree_;
};

TEST(ConflictFilesTest, ParsesLines) {
  // The last case shows the trimming: spaces and the "\r" around "b c.txt" go but the inner space
  // stays, blank lines are dropped, the final unterminated line counts, and the duplicate a.txt is
  // kept.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"a.txt\n", {"a.txt"}},
      {"  b c.txt \r\n\n\na.txt\na.txt", {"b c.txt", "a.txt", "a.txt"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_conflict_files(text), expected);
}

TEST_F(MergeTest, ProjectFolderMustBeOnTheBaseAndClean) {
  write_file(worktree_ + "/card.txt", "card\n");
  git(project_, {"checkout", "-q", "-b", "feature"});
  auto wrong_branch = merge();
  ASSERT_FALSE(wrong_branch);
  EXPECT_EQ(wrong_branch.error(),
            "Your project folder has “feature” checked out, not “main”. Switch back to “main” "
            "before merging this task.");
  // card.txt is still untracked, so the branch check refused the merge before the card's work was
  // committed.
  EXPECT_EQ(git(worktree_, {"status", "--porcelain"}), "?? card.txt\n") << "nothing else ran";

  git(project_, {"checkout", "-q", "main"});
  // Editing a tracked file makes the folder dirty; the checkout below restores it so the next case
  // meets only untracked files.
  write_file(project_ + "/shared.txt", "edited by the user\n");
  auto dirty = merge();
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error(), kDirtyProjectMessage);
  git(project_, {"checkout", "--", "shared.txt"});

  // Untracked files in the project do not block, and an empty base skips the branch check.
  write_file(project_ + "/notes.txt", "the user's notes\n");
  git(project_, {"checkout", "-q", "feature"});
  // A base of spaces counts as empty, so the branch check is skipped and the merge goes into
  // feature; card.txt arriving there shows the commit and merge both ran.
  auto merged = merge("  ");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(fs::exists(project_ + "/card.txt"));
  EXPECT_EQ(read_file(project_ + "/notes.txt"), "the user's notes\n");
}

TEST_F(MergeTest, CommitsMergesAndRemovesTheCard) {
  write_file(worktree_ + "/src/new.txt", "new\n");
  fs::remove(worktree_ + "/README.md");
  // Git does not track folders, so the empty nested folder reaches the project only because the
  // commit adds .gitkeep to it, as checked below.
  fs::create_directories(worktree_ + "/empty/inner");

  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(read_file(project_ + "/src/new.txt"), "new\n");
  EXPECT_FALSE(fs::exists(project_ + "/README.md"));
  EXPECT_TRUE(fs::exists(project_ + "/empty/inner/.gitkeep"));
  EXPECT_EQ(trimmed_git(project_, {"log", "-1", "--format=%s"}), "Card m1 work");
  EXPECT_FALSE(fs::exists(worktree_));
  EXPECT_FALSE(branch_exists("zarn/m1"));
  // The single remaining entry is the project's own checkout; the card's registration is gone.
  EXPECT_EQ(list_worktrees(project_)->size(), 1u);
}

TEST_F(MergeTest, NothingToCommit) {
  // A clean worktree answers false, not an error, and the merge below still succeeds without
  // moving the project's HEAD.
  auto nothing = commit_worktree_changes(worktree_, "unused");
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);

  const std::string before = head(project_);
  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(head(project_), before);
  EXPECT_FALSE(branch_exists("zarn/m1"));
}

TEST_F(MergeTest, ConflictLeavesTheProjectFolderAsItWas) {
  make_conflict();
  // This uncommitted file is committed into the card before the merge is tried; the last two
  // checks show it stays there, with the card's commit message, after the abort.
  write_file(worktree_ + "/pending.txt", "uncommitted card work\n");
  write_file(project_ + "/untracked.txt", "the user's\n");
  const std::string before = head(project_);

  auto merged = merge();
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), kMergeConflictMessage);
  EXPECT_EQ(head(project_), before);
  // The conflicting merge was aborted, so the project is not mid-merge and the only status line is
  // the user's untracked file.
  EXPECT_FALSE(worktree_merge_in_progress(project_));
  EXPECT_EQ(git(project_, {"status", "--porcelain"}), "?? untracked.txt\n");
  EXPECT_EQ(read_file(project_ + "/shared.txt"), "one\nTWO on main\nthree\n");
  EXPECT_TRUE(branch_exists("zarn/m1"));
  EXPECT_EQ(git(worktree_, {"status", "--porcelain"}), "") << "the card's work was committed";
  EXPECT_EQ(trimmed_git(worktree_, {"log", "-1", "--format=%s"}), "Card m1 work");
}

TEST_F(MergeTest, OtherFailuresAreGitsMessage) {
  // Neither the branch nor the path exists; the error is git's own merge message and nothing is
  // left in progress.
  auto missing = merge_and_cleanup(project_, "feature/none", temp_ / "none", "msg", true, "main");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("feature/none - not something we can merge"), std::string::npos)
      << missing.error();
  EXPECT_FALSE(worktree_merge_in_progress(project_));

  // A path of spaces alone is refused outright, unlike the empty path the other tests pass.
  auto no_path = merge_and_cleanup(project_, "feature/none", " ", "msg", true, "main");
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "Worktree path is required.");

  write_file(worktree_ + "/card.txt", "card\n");
  // card.txt gives the commit something to hold, so the empty message reaches git and its refusal
  // is passed on.
  auto empty_message = merge_and_cleanup(project_, "zarn/m1", "", "", true, "main");
  ASSERT_FALSE(empty_message);
  EXPECT_NE(empty_message.error().find("empty commit message"), std::string::npos)
      << empty_message.error();
}

TEST_F(MergeTest, UpdateWithConflictsBlocksMergingUntilResolved) {
  make_conflict();
  auto update = update_worktree_from_base(project_, worktree_, "main", "Update card");
  ASSERT_TRUE(update) << update.error();
  // The update answers success with merged false and the conflicting path; the conflict stays in
  // the worktree.
  EXPECT_EQ(*update, (WorktreeUpdateResult{false, {"shared.txt"}}));
  EXPECT_TRUE(worktree_merge_in_progress(worktree_));

  auto refused = merge();
  ASSERT_FALSE(refused);
  // The pending update is reported ahead of any merge attempt, with its own message rather than
  // the conflict one.
  EXPECT_EQ(refused.error(), kUpdatePendingMessage);

  // Resolving and updating again concludes the merge; then the card merges.
  write_file(worktree_ + "/shared.txt", "one\nTWO on both\nthree\n");
  // Updating again commits the resolved file, which concludes the pending merge, so this time the
  // answer is merged true with no conflicts.
  auto resolved = update_worktree_from_base(project_, worktree_, "main", "Resolve conflicts");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, (WorktreeUpdateResult{true, {}}));
  EXPECT_FALSE(worktree_merge_in_progress(worktree_));
  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(read_file(project_ + "/shared.txt"), "one\nTWO on both\nthree\n");
}

TEST_F(MergeTest, AbortedUpdateUnblocksMerging) {
  make_conflict();
  const std::string card_tip = head(worktree_);
  ASSERT_FALSE(update_worktree_from_base(project_, worktree_, "main", "Update card")->merged);

  auto aborted = abort_worktree_merge(worktree_);
  ASSERT_TRUE(aborted) << aborted.error();
  EXPECT_FALSE(worktree_merge_in_progress(worktree_));
  // The abort returns the worktree to the card's own tip.
  EXPECT_EQ(head(worktree_), card_tip);
  auto again = abort_worktree_merge(worktree_);
  ASSERT_FALSE(again);
  // With no merge left to abort, git refuses, and its message names MERGE_HEAD.
  EXPECT_NE(again.error().find("MERGE_HEAD"), std::string::npos) << again.error();

  auto merged = merge();
  ASSERT_FALSE(merged);
  // The abort kept the card's conflicting edit, so merging still conflicts.
  EXPECT_EQ(merged.error(), kMergeConflictMessage);
}

TEST_F(MergeTest, CleanUpdateAndFailedUpdate) {
  commit_files(project_, {{"from-main.txt", "main\n"}}, "Main work");
  write_file(worktree_ + "/card.txt", "card\n");
  auto update = update_worktree_from_base(project_, worktree_, "main", "Card work");
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(*update, (WorktreeUpdateResult{true, {}}));
  // The clean update brings main's file in, and the card's pending file was committed first, so
  // the status is empty.
  EXPECT_TRUE(fs::exists(worktree_ + "/from-main.txt"));
  EXPECT_EQ(git(worktree_, {"status", "--porcelain"}), "");

  auto missing_base = update_worktree_from_base(project_, worktree_, "no-such-base", "msg");
  ASSERT_FALSE(missing_base);
  EXPECT_NE(missing_base.error().find("no-such-base - not something we can merge"),
            std::string::npos)
      << missing_base.error();
  // A base that does not exist fails with git's message and leaves no merge behind.
  EXPECT_FALSE(worktree_merge_in_progress(worktree_));
}

TEST_F(MergeTest, WorktreeFolderGone) {
  commit_files(worktree_, {{"card.txt", "committed card work\n"}}, "Card work");
  fs::remove_all(worktree_);

  auto update = update_worktree_from_base(project_, worktree_, "main", "msg");
  ASSERT_FALSE(update);
  // The update needs the folder, but the branch still holds the committed work, which the merge
  // below takes.
  EXPECT_EQ(update.error(), "Worktree no longer exists for this task.");

  // The committed work still merges, and the card's branch and registration go.
  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(read_file(project_ + "/card.txt"), "committed card work\n");
  EXPECT_FALSE(branch_exists("zarn/m1"));
  EXPECT_EQ(list_worktrees(project_)->size(), 1u);
}

TEST_F(MergeTest, DiscardRemovesUnmergedWork) {
  commit_files(worktree_, {{"card.txt", "card\n"}}, "Card work");
  write_file(worktree_ + "/pending.txt", "pending\n");

  auto discarded = discard_worktree(project_, "zarn/m1", "", true);
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_FALSE(fs::exists(worktree_));
  EXPECT_FALSE(branch_exists("zarn/m1"));
  // Discarding throws the card's committed work away instead of merging it into the project.
  EXPECT_FALSE(fs::exists(project_ + "/card.txt"));

  auto again = discard_worktree(project_, "zarn/m1", "", true);
  // A second discard finds neither worktree nor branch, and that is no failure.
  ASSERT_TRUE(again) << again.error();

  // A worktree folder deleted by hand does not keep its branch alive.
  worktree_ = *ensure_worktree(project_, "m2", "zarn/m2", "main");
  fs::remove_all(worktree_);
  auto hand_deleted = discard_worktree(project_, "zarn/m2", "", true);
  ASSERT_TRUE(hand_deleted) << hand_deleted.error();
  EXPECT_FALSE(branch_exists("zarn/m2"));
  EXPECT_EQ(list_worktrees(project_)->size(), 1u);
}

// Approvals clicked at once: the merges take turns in the project folder, so each one meets a
// clean checkout on the base branch and leaves one behind. In the conflict rounds two cards change
// the same line, and whichever comes second fails with the conflict message alone.
TEST_F(MergeTest, ConcurrentMergesTakeTurns) {
  constexpr int kRounds = 4;
  constexpr int kCards = 3;
  for (int round = 0; round < kRounds; ++round) {
    const bool conflict_round = round % 2 == 1;
    std::vector<std::string> ids;
    for (int card = 0; card < kCards; ++card) {
      const std::string id = "r" + std::to_string(round) + "c" + std::to_string(card);
      auto worktree = ensure_worktree(project_, id, "zarn/" + id, "main");
      ASSERT_TRUE(worktree) << worktree.error();
      write_file(*worktree + "/" + id + ".txt", id + "\n");
      // Only cards 0 and 1 edit shared.txt, so in a conflict round exactly one of them loses; card
      // 2 always merges.
      if (conflict_round && card < 2) write_file(*worktree + "/shared.txt", id + "\n");
      ids.push_back(id);
    }

    std::vector<Status> outcomes(kCards);
    std::vector<std::thread> approvals;
    for (int card = 0; card < kCards; ++card) {
      // Each thread writes only its own outcome slot, and all threads are joined before any slot
      // is read.
      approvals.emplace_back([&, card] {
        outcomes[card] =
            merge_and_cleanup(project_, "zarn/" + ids[card], "", "Card " + ids[card], true, "main");
      });
    }
    for (auto& approval : approvals) approval.join();

    int conflicts = 0;
    for (int card = 0; card < kCards; ++card) {
      if (!outcomes[card]) {
        EXPECT_EQ(outcomes[card].error(), kMergeConflictMessage) << ids[card];
        ++conflicts;
        continue;
      }
      EXPECT_EQ(read_file(project_ + "/" + ids[card] + ".txt"), ids[card] + "\n");
      EXPECT_FALSE(branch_exists("zarn/" + ids[card]));
    }
    // Odd rounds expect exactly one conflict: whichever of cards 0 and 1 merges second meets the
    // first one's change. The checks below show the aborted merge left main clean.
    EXPECT_EQ(conflicts, conflict_round ? 1 : 0) << "round " << round;
    EXPECT_FALSE(worktree_merge_in_progress(project_)) << "round " << round;
    EXPECT_EQ(git(project_, {"status", "--porcelain"}), "") << "round " << round;
    EXPECT_EQ(trimmed_git(project_, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  }
}

// As above, with each merge a `zarn call` of its own: the lock is the repository's, not the
// process's.
TEST_F(MergeTest, MergesFromSeparateProcessesTakeTurns) {
  constexpr int kRounds = 4;
  constexpr int kCards = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> ids;
    for (int card = 0; card < kCards; ++card) {
      const std::string id = "p" + std::to_string(round) + "c" + std::to_string(card);
      auto worktree = ensure_worktree(project_, id, "zarn/" + id, "main");
      ASSERT_TRUE(worktree) << worktree.error();
      write_file(*worktree + "/" + id + ".txt", id + "\n");
      ids.push_back(id);
    }
    std::vector<testing::CliResult> outcomes(kCards);
    std::vector<std::thread> calls;
    for (int card = 0; card < kCards; ++card) {
      calls.emplace_back([&, card] {
        const Json arguments = {{"projectPath", project_}, {"branchName", "zarn/" + ids[card]},
                                {"worktreePath", ""},      {"commitMessage", "Card " + ids[card]},
                                {"usesGit", true},         {"baseBranch", "main"}};
        // Each merge runs as a separate `zarn call` process with its arguments as JSON, so only a
        // lock held by the repository can make them wait for one another.
        outcomes[card] = run_zarn({"call", "merge_and_cleanup", arguments.dump()});
      });
    }
    for (auto& call : calls) call.join();
    for (int card = 0; card < kCards; ++card) {
      EXPECT_EQ(outcomes[card].exit_code, 0) << ids[card] << ": " << outcomes[card].standard_error;
      EXPECT_EQ(read_file(project_ + "/" + ids[card] + ".txt"), ids[card] + "\n");
    }
    EXPECT_FALSE(worktree_merge_in_progress(project_)) << "round " << round;
    EXPECT_EQ(git(project_, {"status", "--porcelain"}), "") << "round " << round;
  }
}

TEST_F(MergeTest, WithoutGitNothingRuns) {
  const std::string plain = temp_ / "plain";
  fs::create_directories(plain);
  // PATH now points at a folder with no tools, so any call that needed git would fail.
  ScopedEnv no_tools("PATH", temp_ / "no-tools");
  EXPECT_TRUE(merge_and_cleanup(plain, "zarn/m1", "", "msg", false, "main"));
  EXPECT_TRUE(discard_worktree(plain, "zarn/m1", "", false));
  // Discarding without git left card m1's worktree untouched.
  EXPECT_TRUE(fs::exists(worktree_ + "/README.md"));

  auto missing = merge_and_cleanup(temp_ / "missing", "zarn/m1", "", "msg", false, "main");
  ASSERT_FALSE(missing);
  // The project path is still checked without git: a missing folder is refused.
  EXPECT_EQ(missing.error(), "Path does not exist: " + temp_ / "missing");

  auto with_git = merge_and_cleanup(project_, "zarn/m1", "", "msg", true, "main");
  // With uses_git true the same setup fails, which shows git really was out of reach for the
  // successes above.
  ASSERT_FALSE(with_git) << "git is out of reach, so this would fail if it ran git";
}

}  // namespace
}  // namespace zarn

/*
 * Exercises the setup note end to end on a real repository. The fixture commits three files on
 * main, creates card s1's worktree, and imitates a setup there. The tests then check diff counts,
 * review paths, commits, the recovery patch and a merge from main. They also cover the cases with
 * no note, a setup that changed nothing, and kept output.
 */
#include "git/setup_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "git/diff.h"
#include "git/merge.h"
#include "git/worktree.h"
#include "git/worktree_changes.h"
#include "support/git_environment.h"
#include "support/test_support.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::commit_files;
using testing::git;
using testing::read_file;
using testing::TempDir;
using testing::trimmed_git;
using testing::write_file;

// As a tuple, all three counts compare in one EXPECT_EQ and print together on failure.
std::tuple<uint32_t, uint32_t, uint32_t> counts(const DiffStats& stats) {
  return {stats.additions, stats.deletions, stats.files};
}

// A set of non-empty lines, so git's trailing newline and its order do not matter.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  for (auto& line : split(text, '\n')) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// A project on main with a lock file and a note, card s1's worktree on zarn/s1, and a setup that
// has run there: it rewrote the lock file, made a marker and a file the agent will change again,
// and deleted the note.
class SetupChangesTest : public ::testing::Test {
 protected:
  SetupChangesTest() {
    testing::init_repository(project_);
    commit_files(project_, {{"lock.json", "{}\n"}, {"note.txt", "note\n"}, {"app.js", "1\n"}},
                 "Project");
    worktree_ = *ensure_worktree(project_, "s1", "zarn/s1", "main");
    // Setup's four changes cover each kind: lock.json rewritten, two files created, and note.txt
    // deleted.
    write_file(worktree_ + "/lock.json", "{\"resolved\": true}\n");
    write_file(worktree_ + "/.setup-ran", "ok\n");
    write_file(worktree_ + "/generated.txt", "by setup\n");
    fs::remove(worktree_ + "/note.txt");
  }

  // The paths as the review would show them, from the structured diff against main.
  std::set<std::string> reviewed_paths() {
    std::set<std::string> paths;
    for (const auto& file : diff_worktree_structured(worktree_, "main").files) {
      paths.insert(file.path);
    }
    return paths;
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  // Built from temp_, which is declared first and so is already constructed here.
  const std::string project_ = temp_ / "app";
  std::string worktree_;
};

TEST_F(SetupChangesTest, WhatSetupLeftIsNotTheCardsWork) {
  ASSERT_TRUE(record_setup_changes(worktree_));
  // All four setup changes differ from main, yet nothing counts once the note exists.
  EXPECT_EQ(counts(diff_worktree_stats(worktree_, "main")), std::make_tuple(0u, 0u, 0u))
      << "nothing of the agent's yet";
  EXPECT_TRUE(reviewed_paths().empty());
  const std::string text = diff_worktree_text(worktree_, "main");
  EXPECT_EQ(text.find("changes vs main"), std::string::npos) << "only git's status: " << text;
  EXPECT_EQ(text.find("untracked files"), std::string::npos) << text;

  // The agent adds a file and changes one setup made; the rest stays as setup left it.
  write_file(worktree_ + "/feature.txt", "new\n");
  write_file(worktree_ + "/generated.txt", "by setup\nand the agent\n");
  EXPECT_EQ(reviewed_paths(), (std::set<std::string>{"feature.txt", "generated.txt"}));
  // feature.txt adds 1 line, and generated.txt counts whole at 2 lines, not just its one new line:
  // 3 additions, 0 deletions, 2 files.
  EXPECT_EQ(counts(diff_worktree_stats(worktree_, "main")), std::make_tuple(3u, 0u, 2u))
      << "a file setup made and the agent changed counts whole";

  auto committed = commit_worktree_changes(worktree_, "Card s1 work");
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_TRUE(*committed);
  // Only the agent's two files went into the commit, though setup's four changes were present too.
  EXPECT_EQ(lines_of(git(worktree_, {"diff", "--name-only", "main", "HEAD"})),
            (std::set<std::string>{"feature.txt", "generated.txt"}));
  EXPECT_EQ(read_file(worktree_ + "/lock.json"), "{\"resolved\": true}\n")
      << "setup's files stay on disk";
  EXPECT_EQ(read_file(worktree_ + "/.setup-ran"), "ok\n");
  EXPECT_EQ(reviewed_paths(), (std::set<std::string>{"feature.txt", "generated.txt"}));

  // Only setup's files are left uncommitted: a recovery patch has nothing to keep, and there is
  // nothing more to commit.
  const std::string patch = temp_ / "changes.patch";
  auto saved = write_changes_patch(worktree_, patch, temp_ / "scratch-index");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(*saved);
  auto again = commit_worktree_changes(worktree_, "Nothing");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);

  // A setup file the agent changes back to what the project has counts as the agent's change.
  write_file(worktree_ + "/lock.json", "{}\n");
  write_file(worktree_ + "/note.txt", "note\n");
  // lock.json and note.txt now match main again. They are neither setup's version nor different
  // from main, so neither shows.
  EXPECT_EQ(reviewed_paths(), (std::set<std::string>{"feature.txt", "generated.txt"}));
  write_file(worktree_ + "/lock.json", "{\"agent\": 1}\n");
  // lock.json now differs from both main and setup's version, so it counts as the agent's.
  EXPECT_EQ(reviewed_paths(), (std::set<std::string>{"feature.txt", "generated.txt", "lock.json"}));
}

TEST_F(SetupChangesTest, AnUpdateFromTheBaseBringsInItsVersionOfASetupFile) {
  ASSERT_TRUE(record_setup_changes(worktree_));
  // main changes lock.json while the worktree still holds setup's version of it, uncommitted.
  commit_files(project_, {{"lock.json", "{\"main\": 2}\n"}}, "Main's new lock file");
  write_file(worktree_ + "/feature.txt", "new\n");
  auto updated = update_worktree_from_base(project_, worktree_, "main", "Card s1 work");
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(updated->merged);
  // The merge went through and main's version replaced setup's on disk.
  EXPECT_EQ(read_file(worktree_ + "/lock.json"), "{\"main\": 2}\n");
  // lock.json now matches main, so only the agent's feature.txt remains in the review.
  EXPECT_EQ(reviewed_paths(), (std::set<std::string>{"feature.txt"}));
}

TEST_F(SetupChangesTest, WithoutANoteEverythingCounts) {
  // record_setup_changes never ran, so all four of setup's changes show as work.
  EXPECT_EQ(reviewed_paths(),
            (std::set<std::string>{".setup-ran", "generated.txt", "lock.json", "note.txt"}));
  EXPECT_TRUE(untouched_setup_files(worktree_).empty());
}

TEST_F(SetupChangesTest, ASetupThatChangedNothingLeavesNoNote) {
  // Tracked files go back to HEAD, and with the two created files removed git sees no change at
  // all.
  git(worktree_, {"checkout", "--", "."});
  fs::remove(worktree_ + "/.setup-ran");
  fs::remove(worktree_ + "/generated.txt");
  ASSERT_TRUE(record_setup_changes(worktree_));
  // The git folder is asked of git directly, not found through the code under test.
  auto git_folder = trimmed_git(worktree_, {"rev-parse", "--path-format=absolute", "--git-dir"});
  EXPECT_FALSE(fs::exists(git_folder + "/zarn-setup-changes"));
  EXPECT_TRUE(untouched_setup_files(worktree_).empty());
}

TEST_F(SetupChangesTest, KeptSetupOutputComesBackAsWritten) {
  // Before anything is kept, the answer is empty, not an empty string.
  EXPECT_EQ(kept_setup_output(worktree_), std::nullopt);
  ASSERT_TRUE(keep_setup_output(worktree_, "installing\ndone\n"));
  EXPECT_EQ(kept_setup_output(worktree_), "installing\ndone\n");
}

}  // namespace
}  // namespace zarn

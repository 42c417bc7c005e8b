// Every way Zarn destroys a card's work leaves a recovery copy that restore_recovery brings back
// byte for byte: discarding, merging (ignored files), stale clean-up and the leftover folder a new
// run replaces. Real repositories, a private data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/json.h"
#include "git/file_archive.h"
#include "git/merge.h"
#include "git/recovery_store.h"
#include "git/stale_worktrees.h"
#include "git/worktree.h"
#include "recovery/recovery_restore.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::commit_files;
using testing::git;
using testing::init_repository;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::trimmed_git;
using testing::write_file;

// Every file and link below the folder with its bytes and whether it is executable; the folder's
// own ".git" and the skipped generated folders are left out.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (auto walk = fs::recursive_directory_iterator(folder);
       walk != fs::recursive_directory_iterator(); ++walk) {
    const auto relative = walk->path().lexically_relative(folder).string();
    if (relative == ".git" || walk->path().filename() == "node_modules") {
      walk.disable_recursion_pending();
      continue;
    }
    if (walk->is_symlink()) {
      files[relative] = "link " + fs::read_symlink(walk->path()).string();
    } else if (walk->is_regular_file()) {
      const bool executable =
          (fs::status(walk->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
      files[relative] = (executable ? "exec " : "file ") + read_file(walk->path().string());
    }
  }
  return files;
}

std::string every_byte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes + bytes;
}

// A project on main that ignores .env, *.log and node_modules, and card c1's worktree.
class RecoveryFlowTest : public ::testing::Test {
 protected:
  RecoveryFlowTest() {
    init_repository(project_);
    commit_files(project_,
                 {{".gitignore", ".env\n*.log\nnode_modules/\n"},
                  {"src/app.txt", "one\ntwo\n"},
                  {"old.txt", "to be deleted\n"}},
                 "Project files");
    worktree_ = *ensure_worktree(project_, "c1", "zarn/c1", "main");
  }

  // Committed, staged, modified, deleted, untracked (binary, executable, a name that is no
  // UTF-8, a link) and ignored work, as an agent and a person leave it.
  void leave_every_kind_of_work() {
    commit_files(worktree_, {{"card.txt", "committed on the card\n"}}, "Card commit");
    write_file(worktree_ + "/src/app.txt", "one\ntwo\nstaged\n");
    git(worktree_, {"add", "src/app.txt"});
    write_file(worktree_ + "/src/app.txt", "one\ntwo\nstaged\nand not\n");
    fs::remove(worktree_ + "/old.txt");
    write_file(worktree_ + "/assets/blob.bin", every_byte());
    write_file(worktree_ + "/run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(worktree_ + "/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    write_file(worktree_ + "/caf\xe9 \"x\".txt", "latin-1 name\n");
    fs::create_symlink("src/app.txt", worktree_ + "/link-to-app");
    write_file(worktree_ + "/.env", "SECRET=1\n");
    write_file(worktree_ + "/logs/debug.log", "noise\n");
    write_file(worktree_ + "/dist/trace.log", "ignored, in a folder the project does not ignore\n");
    write_file(worktree_ + "/node_modules/pkg/index.js", "generated\n");
  }

  std::vector<RecoveredWork> copies() {
    auto listed = list_recoveries();
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<RecoveredWork>{};
  }

  // The one copy there is, restored into the project and into a folder: both equal `expected`.
  void expect_restored(const std::map<std::string, std::string>& expected) {
    const auto saved = copies();
    ASSERT_EQ(saved.size(), 1u);
    auto into_project = restore_recovery(saved[0].id, "");
    ASSERT_TRUE(into_project) << into_project.error();
    EXPECT_EQ(snapshot(*into_project), expected);
    EXPECT_EQ(trimmed_git(*into_project, {"rev-parse", "--abbrev-ref", "HEAD"}),
              "recovered/" + saved[0].id);

    const std::string chosen = temp_ / "chosen";
    fs::create_directories(chosen);
    auto into_folder = restore_recovery(saved[0].id, chosen);
    ASSERT_TRUE(into_folder) << into_folder.error();
    EXPECT_EQ(*into_folder, chosen + "/" + saved[0].id);
    EXPECT_EQ(snapshot(*into_folder), expected);
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  ScopedEnv data_{"ZARN_DATA_DIR", temp_ / "data"};
  const std::string project_ = temp_ / "app";
  std::string worktree_;
};

TEST_F(RecoveryFlowTest, DiscardKeepsEveryKindOfWork) {
  leave_every_kind_of_work();
  const auto before = snapshot(worktree_);
  ASSERT_TRUE(discard_worktree(project_, "zarn/c1", worktree_, true));
  EXPECT_FALSE(fs::exists(worktree_));
  EXPECT_EQ(git(project_, {"branch", "--list", "zarn/c1"}), "");

  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].card_id, "c1");
  EXPECT_EQ(saved[0].reason, "discarding the card");
  EXPECT_TRUE(saved[0].has_changes);
  EXPECT_TRUE(saved[0].has_ignored_files);
  EXPECT_EQ(saved[0].commit_count, 1u);
  EXPECT_TRUE(saved[0].id.starts_with("app-c1-")) << saved[0].id;
  const auto readme = read_file(saved[0].path + "/README.txt");
  EXPECT_NE(readme.find("node_modules/ (1 files"), std::string::npos) << readme;

  expect_restored(before);
  // The restored branch carries the card's commit itself, not just its files.
  auto restored = copies()[0];
  EXPECT_EQ(trimmed_git(project_, {"log", "-1", "--format=%s", "recovered/" + restored.id}),
            "Card commit");
}

TEST_F(RecoveryFlowTest, NothingIsSavedWhenNothingWouldBeLost) {
  // A clean worktree on a branch the base already has, and one holding only generated files.
  ASSERT_TRUE(discard_worktree(project_, "zarn/c1", worktree_, true));
  auto second = ensure_worktree(project_, "c2", "zarn/c2", "main");
  ASSERT_TRUE(second) << second.error();
  write_file(*second + "/node_modules/x.js", "generated only\n");
  ASSERT_TRUE(discard_worktree(project_, "zarn/c2", *second, true));
  // The empty agent folder made before a run is replaced without a copy.
  ASSERT_TRUE(resolve_workspace_paths(project_, "c3"));
  ASSERT_TRUE(ensure_worktree(project_, "c3", "zarn/c3", "main"));
  EXPECT_TRUE(copies().empty());
  EXPECT_TRUE(fs::is_empty(temp_ / "data/recovery")) << "no half-built copy left behind";
}

TEST_F(RecoveryFlowTest, MergeKeepsTheIgnoredFiles) {
  write_file(worktree_ + "/feature.txt", "merged work\n");
  write_file(worktree_ + "/.env", "API_KEY=secret\n");
  write_file(worktree_ + "/notes/todo.log", "remember\n");
  ASSERT_TRUE(merge_and_cleanup(project_, "zarn/c1", worktree_, "Card c1", true, "main"));
  EXPECT_FALSE(fs::exists(worktree_));

  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_FALSE(saved[0].has_changes) << "the merge committed them";
  EXPECT_TRUE(saved[0].has_ignored_files);
  EXPECT_EQ(saved[0].commit_count, 0u) << "the commit is on main now";
  // Restored on top of the merged commit: the work as it stood, ignored files included.
  auto expected = snapshot(project_);
  expected[".env"] = "file API_KEY=secret\n";
  expected["notes/todo.log"] = "file remember\n";
  expect_restored(expected);
}

// The .env every card gets from the project is the project's, not the card's work: merges that
// leave only that behind keep no copy. One the card changed is kept, under the card's title.
TEST_F(RecoveryFlowTest, IgnoredFilesTheProjectHoldsAlikeAreNotSaved) {
  write_file(project_ + "/.env", "API_KEY=project\n");
  for (const std::string card : {"m1", "m2", "m3"}) {
    auto worktree = ensure_worktree(project_, card, "zarn/" + card, "main");
    ASSERT_TRUE(worktree) << worktree.error();
    write_file(*worktree + "/.env", "API_KEY=project\n");
    write_file(*worktree + "/" + card + ".txt", "work of " + card + "\n");
    auto merged =
        merge_and_cleanup(project_, "zarn/" + card, *worktree, "Card " + card, true, "main", card);
    ASSERT_TRUE(merged) << merged.error();
  }
  EXPECT_TRUE(copies().empty());

  write_file(worktree_ + "/.env", "API_KEY=changed by the card\n");
  auto discarded = discard_worktree(project_, "zarn/c1", worktree_, true, "Fix the login form");
  ASSERT_TRUE(discarded) << discarded.error();
  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_TRUE(discarded->has_value());
  EXPECT_EQ(**discarded, saved[0].path);
  EXPECT_EQ(saved[0].card_title, "Fix the login form");
  EXPECT_TRUE(saved[0].has_ignored_files);
}

// Tracked work in folders named like build output is work; only a folder the project's .gitignore
// names as rebuildable is left out. A file far larger than ignored files usually are still goes
// in when the disk has room.
TEST_F(RecoveryFlowTest, OnlyRebuildableFoldersAreLeftOut) {
  ASSERT_TRUE(discard_worktree(project_, "zarn/c1", worktree_, true));
  commit_files(project_, {{"build/config.txt", "tracked\n"}, {"dist/app.js", "tracked\n"}},
               "Tracked build files");
  worktree_ = *ensure_worktree(project_, "c1", "zarn/c1", "main");
  write_file(worktree_ + "/dist/app.js", "changed by the card\n");
  write_file(worktree_ + "/node_modules/pkg/index.js", "installed\n");
  const std::string big = worktree_ + "/recording.log";
  { std::ofstream file(big); }
  fs::resize_file(big, kArchiveSizeCap + 1);  // sparse: no 200 MiB written

  ASSERT_TRUE(discard_worktree(project_, "zarn/c1", worktree_, true));
  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u);
  const auto readme = read_file(saved[0].path + "/README.txt");
  EXPECT_NE(readme.find("- node_modules/ (1 files; the project's .gitignore names this folder"),
            std::string::npos)
      << readme;
  const std::string chosen = temp_ / "chosen";
  fs::create_directories(chosen);
  auto restored = restore_recovery(saved[0].id, chosen);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(*restored + "/dist/app.js"), "changed by the card\n");
  EXPECT_EQ(read_file(*restored + "/build/config.txt"), "tracked\n");
  EXPECT_EQ(fs::file_size(*restored + "/recording.log"), kArchiveSizeCap + 1);
  EXPECT_FALSE(fs::exists(*restored + "/node_modules"));
}

TEST_F(RecoveryFlowTest, StaleCleanUpRemovesCleanWorktreesAndSavesTheRest) {
  auto clean = ensure_worktree(project_, "clean", "zarn/clean", "main");
  ASSERT_TRUE(clean) << clean.error();
  write_file(worktree_ + "/wip.txt", "half done\n");
  const auto before = snapshot(worktree_);

  auto removed = cleanup_stale_worktrees(project_, {*clean, worktree_});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(*clean));
  EXPECT_FALSE(fs::exists(worktree_));
  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u) << "only the worktree with work in it";
  EXPECT_EQ(saved[0].card_id, "c1");
  EXPECT_EQ(saved[0].reason, "stale worktree clean-up");
  expect_restored(before);
}

TEST_F(RecoveryFlowTest, AFolderOfAnEarlierCloneIsSavedBeforeANewRunReplacesIt) {
  // The project is cloned from origin, card c1 works, then the project is deleted and cloned
  // again at the same path: the card's folder points at a repository that no longer knows it.
  commit_files(project_, {{"build/config.txt", "tracked\n"}, {"dist/app.js", "tracked\n"}},
               "Tracked build files");
  const std::string origin = temp_ / "origin.git";
  git(temp_.path(), {"clone", "-q", "--bare", project_, origin});
  ASSERT_TRUE(discard_worktree(project_, "zarn/c1", worktree_, true));
  fs::remove_all(project_);
  git(temp_.path(), {"clone", "-q", origin, project_});
  worktree_ = *ensure_worktree(project_, "c1", "zarn/c1", "main");
  write_file(worktree_ + "/wip.txt", "uncommitted in the old clone\n");
  write_file(worktree_ + "/.env", "KEEP=1\n");
  write_file(worktree_ + "/dist/app.js", "changed in the old clone\n");
  write_file(worktree_ + "/node_modules/pkg/index.js", "installed\n");
  const auto before = snapshot(worktree_);
  fs::remove_all(project_);
  git(temp_.path(), {"clone", "-q", origin, project_});

  auto again = ensure_worktree(project_, "c1", "zarn/c1", "main");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(fs::exists(*again + "/wip.txt")) << "the new run starts clean";
  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].has_files);
  EXPECT_EQ(saved[0].reason, "a new run of the card");
  EXPECT_NE(read_file(saved[0].path + "/README.txt").find("- node_modules/ (1 files"),
            std::string::npos);
  expect_restored(before);
}

// Restored files are made as the user's own: their umask, never another user's folder.
TEST_F(RecoveryFlowTest, RestoreWritesOnlyWhereAndAsTheUserWould) {
  write_file(worktree_ + "/.env", "SECRET=1\n");
  fs::permissions(worktree_ + "/.env", fs::perms(0644));
  ASSERT_TRUE(discard_worktree(project_, "zarn/c1", worktree_, true));
  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u);

  const std::string worktrees = temp_ / "zarn-worktrees";
  ASSERT_EQ(::chown(worktrees.c_str(), 65534, 65534), 0);
  fs::permissions(worktrees, fs::perms::all);
  auto refused = restore_recovery(saved[0].id, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The folder " + worktrees +
                                 " belongs to another user. Zarn keeps card worktrees only in a "
                                 "zarn-worktrees folder of your own.");
  EXPECT_TRUE(fs::is_empty(worktrees));

  const mode_t previous_mask = ::umask(077);
  const std::string chosen = temp_ / "chosen";
  fs::create_directories(chosen);
  auto restored = restore_recovery(saved[0].id, chosen);
  ::umask(previous_mask);
  ASSERT_TRUE(restored) << restored.error();
  struct stat info;
  ASSERT_EQ(::stat((*restored + "/.env").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(RecoveryFlowTest, AFailedCopyStopsTheDestruction) {
  write_file(worktree_ + "/wip.txt", "half done\n");
  write_file(temp_ / "not-a-folder", "");
  ScopedEnv unusable("ZARN_DATA_DIR", temp_ / "not-a-folder");

  auto discarded = discard_worktree(project_, "zarn/c1", worktree_, true);
  ASSERT_FALSE(discarded);
  EXPECT_TRUE(discarded.error().starts_with("Could not save a recovery copy of " +
                                            fs::canonical(worktree_).string() +
                                            ", so it was left in place: Cannot create "))
      << discarded.error();
  EXPECT_EQ(read_file(worktree_ + "/wip.txt"), "half done\n");
  EXPECT_NE(git(project_, {"branch", "--list", "zarn/c1"}), "");

  auto cleaned = cleanup_stale_worktrees(project_, {worktree_});
  ASSERT_FALSE(cleaned);
  EXPECT_TRUE(fs::exists(worktree_ + "/wip.txt"));
}

// The record is a file in the data folder: a ref or commit edited into it is refused before git
// sees it, never read as an option.
TEST_F(RecoveryFlowTest, ARecordNamingAnOptionIsRefused) {
  commit_files(worktree_, {{"card.txt", "committed on the card\n"}}, "Card commit");
  ASSERT_TRUE(discard_worktree(project_, "zarn/c1", worktree_, true));
  const auto saved = copies();
  ASSERT_EQ(saved.size(), 1u);
  const std::string manifest = saved[0].path + "/" + std::string(kRecoveryManifest);
  const Json original = Json::parse(read_file(manifest));
  const std::string planted = temp_ / "planted";
  const std::string refs_before = git(project_, {"for-each-ref"});
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"bundleRef", "--upload-pack=touch " + planted},
      {"bundleRef", "refs/heads/-D"},
      {"head", "--output=" + planted},
  };
  for (const auto& [field, value] : edits) {
    SCOPED_TRACE(field + ": " + value);
    Json edited = original;
    edited[field] = value;
    write_file(manifest, edited.dump());
    for (const std::string& target : {std::string(), std::string(temp_.path())}) {
      auto restored = restore_recovery(saved[0].id, target);
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error(), "The recovery record of " + saved[0].id + " names no " +
                                      (field == "head" ? "commit: " : "branch: ") + value);
    }
    EXPECT_FALSE(fs::exists(planted));
    EXPECT_EQ(git(project_, {"for-each-ref"}), refs_before);
  }
}

}  // namespace
}  // namespace zarn

/*
 * Exercises the copying of ignored local files and the sparse checkout against a real repository.
 * The fixture commits a .gitignore and three folders, then leaves local files of every kind beside
 * them. Each test adds a worktree on branch zarn/c1 before calling the functions under test. The
 * expectations pin down which files come along (ignored and matching), which stay behind
 * (untracked but not ignored, unmatched, too large, or links leading out of the repository) and
 * that the copies are independent of the originals.
 */
#include "git/worktree_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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
using testing::write_file;

// A repository at <temp>/app with local files of every kind, and a fresh worktree of it.
class WorktreeSetupTest : public ::testing::Test {
 protected:
  // The files written after the commit are never added, so git sees each of them as untracked, and
  // the .gitignore decides which are also ignored. notes.local.txt and scratch.env.bak match no
  // ignore line, so they stay untracked work whatever the copy patterns say.
  WorktreeSetupTest() {
    init_repository(project_);
    commit_files(project_,
                 {{".gitignore", ".env\n.env.*\n*.local\nnode_modules/\nbuild/\nlinks/\n"},
                  {"web/index.js", "1\n"},
                  {"docs/guide.md", "2\n"},
                  {"tools/run.sh", "3\n"}},
                 "layout");
    write_file(project_ + "/.env", "SECRET=1\n");
    write_file(project_ + "/web/.env.test", "TEST=1\n");
    write_file(project_ + "/settings.local", "local\n");
    write_file(project_ + "/build/out.local", "built\n");
    write_file(project_ + "/build/cache.bin", "cache\n");
    write_file(project_ + "/build/other.bin", "other\n");
    write_file(project_ + "/notes.local.txt", "not ignored, not matching\n");
    write_file(project_ + "/scratch.env.bak", "untracked\n");
    fs::create_directories(project_ + "/links");
    // Both links sit in the ignored links folder and match .env.*, so only their targets decide
    // their fate: the absolute one lies outside the repository, and the relative one resolves to
    // web/index.js inside it.
    fs::create_symlink("/etc/hostname", project_ + "/links/.env.outside");
    fs::create_symlink("../web/index.js", project_ + "/links/.env.inside");
  }

  std::string add_worktree(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"worktree", "add"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {worktree_, "-b", "zarn/c1", "main"});
    git(project_, args);
    return worktree_;
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  // Both paths are built from temp_, so these members must stay declared after it: members are
  // initialized in declaration order.
  const std::string project_ = temp_ / "app";
  const std::string worktree_ = temp_ / "zarn-worktrees/c1";
};

TEST_F(WorktreeSetupTest, IgnoredLocalFilesComeAlongAsCopiesAndNothingElseDoes) {
  // The include file adds build/cache.bin, so one file of the ignored build folder comes along
  // while build/other.bin stays behind. scratch.env.bak is listed too, but it is not ignored, so
  // it still stays.
  write_file(project_ + "/.worktreeinclude",
             "# build output the agent needs\nbuild/cache.bin\nscratch.env.bak\n");
  // A name git would otherwise read as a pattern with magic.
  write_file(project_ + "/:(exclude)odd.local", "odd\n");
  add_worktree();
  auto copied = copy_included_files(project_, worktree_, default_copy_patterns());
  ASSERT_TRUE(copied) << copied.error();

  const fs::path wt(worktree_);
  EXPECT_EQ(read_file(wt / ".env"), "SECRET=1\n");
  EXPECT_EQ(read_file(wt / "web/.env.test"), "TEST=1\n");
  EXPECT_EQ(read_file(wt / "settings.local"), "local\n");
  EXPECT_EQ(read_file(wt / "build/out.local"), "built\n");
  EXPECT_EQ(read_file(wt / "build/cache.bin"), "cache\n");
  EXPECT_EQ(read_file(wt / ":(exclude)odd.local"), "odd\n");
  EXPECT_TRUE(fs::is_symlink(wt / "links/.env.inside"));
  EXPECT_EQ(fs::read_symlink(wt / "links/.env.inside"), "../web/index.js");
  // A link out of the repository, a file nobody asked for and untracked work stay behind; the
  // rest of an ignored folder too.
  for (const char* absent : {"links/.env.outside", "notes.local.txt", "scratch.env.bak",
                             "build/other.bin", ".worktreeinclude"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(wt / absent))) << absent;
  }
  // The count is .env, web/.env.test, settings.local, build/out.local, build/cache.bin and the
  // :(exclude) file, which make six, and the inside link makes seven.
  EXPECT_EQ(*copied, 7u) << "six files and one link";

  // A copy, not a link: the agent's edit stays in the worktree.
  write_file(wt / ".env", "SECRET=changed by the agent\n");
  EXPECT_EQ(read_file(project_ + "/.env"), "SECRET=1\n");
  // A second pass leaves what is there alone.
  auto again = copy_included_files(project_, worktree_, default_copy_patterns());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(read_file(wt / ".env"), "SECRET=changed by the agent\n");
}

TEST_F(WorktreeSetupTest, AFileNameThatIsNotUtf8ComesAlongAsItIs) {
  // The name holds a byte that is not valid UTF-8 on its own, so the copy must carry the raw bytes
  // of the name through unchanged.
  const std::string name = "caf\xe9.local";
  write_file(project_ + "/" + name, "latin-1 name\n");
  add_worktree();
  auto copied = copy_included_files(project_, worktree_, {"*.local"});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(worktree_ + "/" + name), "latin-1 name\n");
}

// A sparse local file stays sparse in the worktree; one past the size limit stays behind.
TEST_F(WorktreeSetupTest, SparseFilesStaySparseAndLargeOnesStayBehind) {
  const auto sparse_file = [](const std::string& path, uint64_t size) {
    write_file(path, "data at the start\n");
    fs::resize_file(path, size);
  };
  // A file of exactly kLargestCopiedFile bytes is still copied and one byte more is not, so the
  // limit is inclusive. resize_file extends each file with a hole after its first line.
  sparse_file(project_ + "/db.local", kLargestCopiedFile);
  sparse_file(project_ + "/huge.local", kLargestCopiedFile + 1);
  add_worktree();
  ASSERT_TRUE(copy_included_files(project_, worktree_, default_copy_patterns()));

  struct stat copy {};
  ASSERT_EQ(::stat((worktree_ + "/db.local").c_str(), &copy), 0);
  EXPECT_EQ(static_cast<uint64_t>(copy.st_size), kLargestCopiedFile);
  // st_blocks counts 512-byte units; with 64 MiB of logical size, less than 4 MiB allocated shows
  // the hole was not filled in.
  EXPECT_LT(static_cast<uint64_t>(copy.st_blocks) * 512, kLargestCopiedFile / 16) << "copied dense";
  std::ifstream copied(worktree_ + "/db.local");
  std::string first_line;
  std::getline(copied, first_line);
  EXPECT_EQ(first_line, "data at the start");
  EXPECT_FALSE(fs::exists(worktree_ + "/huge.local"));
  EXPECT_EQ(read_file(worktree_ + "/settings.local"), "local\n");
}

TEST_F(WorktreeSetupTest, PatternsComeFromTheSettingAloneWhenThereIsNoIncludeFile) {
  add_worktree();
  // With no .worktreeinclude, only the setting's patterns count. The option-looking entry must
  // reach git as a pattern rather than as an option, and it matches nothing.
  auto names = list_files_to_copy(project_, {"settings.local", "--output=/tmp/x"});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"settings.local"});
  auto unignored = list_files_to_copy(project_, {"notes.local.txt", "scratch.env.bak"});
  ASSERT_TRUE(unignored) << unignored.error();
  EXPECT_TRUE(unignored->empty()) << "untracked work that is not ignored stays in the project";
  auto none = list_files_to_copy(project_, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(WorktreeSetupTest, ASparseWorktreeChecksOutOnlyTheNamedFolders) {
  add_worktree({"--no-checkout"});
  // The spaces around tools are trimmed before the folder reaches git.
  ASSERT_TRUE(check_out_sparse(worktree_, {"web", " tools "}));
  const fs::path wt(worktree_);
  EXPECT_TRUE(fs::exists(wt / "web/index.js"));
  EXPECT_TRUE(fs::exists(wt / "tools/run.sh"));
  EXPECT_TRUE(fs::exists(wt / "README.md")) << "files at the top always come (cone mode)";
  EXPECT_FALSE(fs::exists(wt / "docs"));
  // An empty status shows the checkout is complete, and the folders the cone leaves out do not
  // show as deleted.
  EXPECT_EQ(git(worktree_, {"status", "--porcelain"}), "");

  // Each entry leaves the repository in its own way: a relative climb, an absolute path, and a
  // climb hidden behind a real folder. The error echoes the folder as given.
  for (const std::string folder : {"../app", "/etc", "web/../../x"}) {
    EXPECT_EQ(check_out_sparse(worktree_, {folder}).error(),
              "Not a folder of the repository: " + folder);
  }
}

}  // namespace
}  // namespace zarn

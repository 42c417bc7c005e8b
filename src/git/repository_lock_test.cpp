#include "git/repository_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "git/worktree.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::init_repository;
using testing::TempDir;

class RepositoryLockTest : public ::testing::Test {
 protected:
  RepositoryLockTest() {
    init_repository(project_);
    fs::create_directories(project_ + "/src/deep");
    worktree_ = *ensure_worktree(project_, "k1", "zarn/k1", "main");
    init_repository(other_);
    fs::create_directories(plain_);
  }

  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string project_ = temp_ / "app";
  const std::string other_ = temp_ / "other";
  const std::string plain_ = temp_ / "plain";
  std::string worktree_;
};

TEST_F(RepositoryLockTest, EveryPathOfOneRepositorySharesOneKey) {
  const std::string key = lock_repository(project_).key();
  EXPECT_EQ(key, project_ + "/.git");
  EXPECT_EQ(lock_repository(project_ + "/src/deep").key(), key);
  EXPECT_EQ(lock_repository(worktree_).key(), key);
  EXPECT_EQ(lock_repository(temp_ / "app/../app").key(), key);
  EXPECT_EQ(lock_repository(other_).key(), other_ + "/.git");
  // Where `git init` would put the repository.
  EXPECT_EQ(lock_repository(plain_).key(), plain_ + "/.git");
}

TEST_F(RepositoryLockTest, HoldersOfOneRepositoryTakeTurns) {
  std::atomic<bool> worktree_side_entered = false;
  std::atomic<bool> other_repository_entered = false;
  std::thread worktree_side;
  std::thread other_repository;
  {
    const auto held = lock_repository(project_);
    const auto again = lock_repository(project_ + "/src");  // the holder may take it again
    worktree_side = std::thread([&] {
      const auto lock = lock_repository(worktree_);
      worktree_side_entered = true;
    });
    other_repository = std::thread([&] {
      const auto lock = lock_repository(other_);
      other_repository_entered = true;
    });
    other_repository.join();
    EXPECT_TRUE(other_repository_entered) << "another repository is not held back";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(worktree_side_entered) << "the worktree belongs to the held repository";
  }
  worktree_side.join();
  EXPECT_TRUE(worktree_side_entered);
}

}  // namespace
}  // namespace zarn

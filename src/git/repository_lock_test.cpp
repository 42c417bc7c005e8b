/*
 * Exercises lock_repository on real repositories. The fixture holds a project "app" with a linked
 * worktree and a deep sub-folder, a second repository "other", and a folder "plain" that is in no
 * repository. The tests check that every spelling of one repository gives one key, that threads of
 * one process take turns on a repository while another repository goes on, and that a forked
 * process's flock holds this process back until it ends, with the wait told to the thread's
 * LockWaitNotice.
 */
#include "git/repository_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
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
    // A linked worktree of project_, so its common git folder is project_/.git; the key test
    // relies on that.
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
    // Same thread, same key: the recursive mutex lets it in and depth becomes 2, so the file lock
    // stays until both locks are gone.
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
    // The pause only gives the worktree thread time to try; its staying out relies on the held
    // lock, not on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(worktree_side_entered) << "the worktree belongs to the held repository";
  }
  worktree_side.join();
  EXPECT_TRUE(worktree_side_entered);
}

// Another process holds the repository's lock: this one waits, says so after a second, and goes
// on as soon as the other lets go (here by ending, as a killed Zarn would).
TEST_F(RepositoryLockTest, AnotherProcessHoldsTheLockAndTheWaitIsTold) {
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child opens zarn.lock itself, giving a separate open file, so its flock conflicts with the
  // one the parent opens later even though fork copied the memory.
  if (holder == 0) {
    ::close(held[0]);
    ::close(release[1]);
    const auto lock = lock_repository(worktree_);
    (void)!::write(held[1], "h", 1);
    char byte;
    (void)!::read(release[0], &byte, 1);  // until the test closes its end
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(release[0]);
  char byte;
  ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the other process took the lock";

  std::promise<std::string> told;
  std::atomic<bool> entered = false;
  // With no holder in this process the mutex is free at once. The flock is polled for a second,
  // the notice is told, and then the blocking flock waits.
  std::thread waiter([&] {
    LockWaitNotice notice([&](std::string_view message) { told.set_value(std::string(message)); });
    const auto lock = lock_repository(project_ + "/src");
    entered = true;
  });
  auto telling = told.get_future();
  if (telling.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::close(release[1]);
    waiter.join();
    ::waitpid(holder, nullptr, 0);
    FAIL() << "the wait was never told; entered the lock meanwhile: " << entered;
  }
  EXPECT_EQ(telling.get(), "Waiting for another Zarn operation on this repository…");
  EXPECT_FALSE(entered) << "the lock is the other process's";
  {
    // Within this process, another repository is not held back meanwhile.
    const auto other = lock_repository(other_);
  }
  ::close(release[1]);
  // Closing the write end makes the child's read return. The child exits, the kernel drops its
  // flock, and the waiter gets in.
  waiter.join();
  EXPECT_TRUE(entered);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(held[0]);
}

}  // namespace
}  // namespace zarn

/*
 * Tests get_branch_sync_status and its count parsing on a repository where main and card c1 have
 * diverged. Local bare clones serve as remotes, and a fake ssh on PATH plays a remote that refuses
 * or hangs. The hang test checks the time limit, and that the whole process tree of the fetch
 * ends, by polling /proc for the pids the fake ssh writes until they vanish or become zombies.
 */
#include "git/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "git/merge.h"
#include "git/worktree.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
// Lets gtest print a failing BranchSyncStatus as its JSON text.
void PrintTo(const BranchSyncStatus& status, std::ostream* out) {
  *out << Json(status).dump();
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::commit_files;
using testing::git;
using testing::init_repository;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

// A process that has ended is gone from /proc or left as a zombie for its new parent to reap.
bool still_running(const std::string& pid) {
  std::string stat;
  try {
    stat = read_file("/proc/" + pid + "/stat");
  } catch (const std::exception&) {
    // An unreadable stat file means the process is gone.
    return false;
  }
  // The name in /proc/PID/stat is in parentheses and may itself hold ")" or spaces, so the state
  // letter is read two characters after the last ")": "123 (sleep) Z ..." gives "Z". A stat
  // without ")" counts as running.
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.substr(name_end + 2, 1) != "Z";
}

std::string read_pid(const std::string& file) {
  // Drops the trailing newline that echo writes, so the pid can form a /proc path.
  std::string pid = read_file(file);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid;
}

// Polls every 20 ms and gives false once the limit passes with the process still there.
bool ends_within(const std::string& pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (still_running(pid)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A project on main whose card c1 forked, then main gained 3 commits and the card 2.
class SyncTest : public ::testing::Test {
 protected:
  // The card forks from main before main's 3 commits, and then the card adds 2, so the expected
  // status is behind 3 and ahead 2.
  SyncTest() {
    init_repository(project_);
    worktree_ = *ensure_worktree(project_, "c1", "zarn/c1", "main");
    for (int i = 0; i < 3; ++i) {
      commit_files(project_, {{"main.txt", std::to_string(i)}}, "Main " + std::to_string(i));
    }
    for (int i = 0; i < 2; ++i) {
      commit_files(worktree_, {{"card.txt", std::to_string(i)}}, "Card " + std::to_string(i));
    }
  }

  Result<BranchSyncStatus> status() {
    return get_branch_sync_status(project_, "zarn/c1", "main", worktree_);
  }
  // A bare copy of the project as it is now, added as a remote.
  std::string add_remote(const std::string& name) {
    const std::string bare = temp_ / (name + ".git");
    git(temp_.path(), {"clone", "-q", "--bare", project_, bare});
    git(project_, {"remote", "add", name, bare});
    return bare;
  }

  // Declaration order matters: temp_ must be built before project_, which is initialised from it.
  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string project_ = temp_ / "app";
  std::string worktree_;
};

// 4294967295 is the largest uint32_t, and one more fails. "+ 2" fails because the lone "+" word is
// empty once stripped, and "1" lacks a second word.
TEST(SyncCountsTest, ParsesLeftRightCounts) {
  using Counts = std::optional<std::pair<uint32_t, uint32_t>>;
  const std::vector<std::pair<std::string, Counts>> cases = {
      {"3\t2\n", Counts({3, 2})},
      {"  +1   2 extra words", Counts({1, 2})},
      {"4294967295 0", Counts({4294967295u, 0})},
      {"4294967296 0", std::nullopt},
      {"-1 2", std::nullopt},
      {"1", std::nullopt},
      {"a 2", std::nullopt},
      {"2 3x", std::nullopt},
      {"+ 2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_left_right_counts(text), expected) << text;
  }
}

// In order, the fields are behind 3, ahead 2, no merge, no conflicts, remote ahead 0 and no remote
// checked.
TEST_F(SyncTest, BehindAndAheadWithoutRemotes) {
  auto sync = status();
  ASSERT_TRUE(sync) << sync.error();
  EXPECT_EQ(*sync, (BranchSyncStatus{3, 2, false, {}, 0, std::nullopt}));

  auto missing = get_branch_sync_status(project_, "zarn/none", "main", worktree_);
  ASSERT_FALSE(missing);
  // An unknown branch fails inside rev-list, and git's own message is passed on.
  EXPECT_NE(missing.error().find("unknown revision"), std::string::npos) << missing.error();

  const std::string plain = temp_ / "plain";
  fs::create_directories(plain);
  auto not_a_repository = get_branch_sync_status(plain, "zarn/c1", "main", worktree_);
  ASSERT_FALSE(not_a_repository);
  EXPECT_EQ(not_a_repository.error().rfind("Not a Git repository: " + plain, 0), 0u);
}

// backup is added before origin, yet origin is picked. Four commits pushed to origin from a
// separate clone put its main 4 ahead of local main.
TEST_F(SyncTest, RemoteAheadOfBaseAndTheRemoteChosen) {
  add_remote("backup");
  const std::string origin = add_remote("origin");
  const std::string clone = temp_ / "clone";
  git(temp_.path(), {"clone", "-q", origin, clone});
  for (int i = 0; i < 4; ++i) {
    commit_files(clone, {{"remote.txt", std::to_string(i)}}, "Remote " + std::to_string(i));
  }
  git(clone, {"push", "-q", "origin", "main"});

  auto sync = status();
  ASSERT_TRUE(sync) << sync.error();
  EXPECT_EQ(*sync, (BranchSyncStatus{3, 2, false, {}, 4, "origin"}));

  // Without origin, whichever remote git lists first is expected. Both remaining copies match
  // local main, so the remote is 0 ahead.
  git(project_, {"remote", "remove", "origin"});
  add_remote("mirror");
  std::string first_listed = git(project_, {"remote"});
  first_listed = first_listed.substr(0, first_listed.find('\n'));
  auto without_origin = status();
  ASSERT_TRUE(without_origin) << without_origin.error();
  EXPECT_EQ(without_origin->checked_remote, first_listed);
  EXPECT_EQ(without_origin->remote_ahead_of_base, 0u);
}

TEST_F(SyncTest, UnfinishedUpdateAndItsConflicts) {
  // Main changes card.txt too, so updating the card from main stops on a conflict in that file.
  commit_files(project_, {{"card.txt", "main's own card.txt"}}, "Main clash");
  auto update = update_worktree_from_base(project_, worktree_, "main", "Update");
  ASSERT_TRUE(update) << update.error();
  ASSERT_FALSE(update->merged);

  auto during = status();
  ASSERT_TRUE(during) << during.error();
  EXPECT_TRUE(during->merge_in_progress);
  EXPECT_EQ(during->conflicts, std::vector<std::string>{"card.txt"});

  ASSERT_TRUE(abort_worktree_merge(worktree_));
  auto after = status();
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(after->merge_in_progress);
  EXPECT_TRUE(after->conflicts.empty());

  // With the worktree folder gone, the status still succeeds and reports no merge.
  fs::remove_all(worktree_);
  auto gone = status();
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->merge_in_progress);
}

// A fake ssh first on PATH: it records how it was started, then either refuses like a server that
// wants a password, or hangs (with a child of its own) like an unreachable network.
class SyncRemoteTest : public SyncTest {
 protected:
  // The script logs its arguments and GIT_TERMINAL_PROMPT. For a hang.invalid host it starts a
  // background sleep, writes its own pid and the sleep's, and waits. Any other host gets a refusal
  // on stderr and exit 255.
  SyncRemoteTest() {
    write_script(tools_ + "/ssh",
                 "log=\"" + temp_ / "ssh.log" +
                     "\"\n"
                     "echo \"args: $*\" >> \"$log\"\n"
                     "echo \"prompt: ${GIT_TERMINAL_PROMPT:-unset}\" >> \"$log\"\n"
                     "case \"$*\" in *hang.invalid*)\n"
                     "  sleep 60 &\n"
                     "  echo $$ > \"" +
                     temp_ / "ssh.pid" + "\"\n  echo $! > \"" + temp_ / "sleep.pid" +
                     "\"\n"
                     "  wait;;\n"
                     "esac\n"
                     "echo 'git@password.invalid: Permission denied (publickey,password).' >&2\n"
                     "exit 255\n");
  }

  const std::string tools_ = temp_ / "tools";
  // tools_ is declared above this member, so it already holds its value when the new PATH is
  // built.
  ScopedEnv path_{"PATH", tools_ + ":" + std::getenv("PATH")};
};

// The refusal must arrive well under 5 s with the status given without a remote, and the log shows
// that batch mode and the disabled prompt reached ssh.
TEST_F(SyncRemoteTest, RemoteThatWantsAPasswordFailsAtOnce) {
  git(project_, {"remote", "add", "origin", "ssh://git@password.invalid/repo.git"});
  const auto started = Clock::now();
  auto sync = status();
  ASSERT_TRUE(sync) << sync.error();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(*sync, (BranchSyncStatus{3, 2, false, {}, 0, std::nullopt}));
  const std::string log = read_file(temp_ / "ssh.log");
  EXPECT_NE(log.find("-oBatchMode=yes"), std::string::npos) << log;
  EXPECT_NE(log.find("prompt: 0"), std::string::npos) << log;
}

// The wait must reach kFetchTimeLimit and end within 5 s after it, while the status is still
// given, without a remote.
TEST_F(SyncRemoteTest, HangingFetchIsGivenUpAfterTheTimeLimit) {
  git(project_, {"remote", "add", "origin", "ssh://git@hang.invalid/repo.git"});
  const auto started = Clock::now();
  auto sync = status();
  const auto waited = Clock::now() - started;
  ASSERT_TRUE(sync) << sync.error();
  EXPECT_EQ(*sync, (BranchSyncStatus{3, 2, false, {}, 0, std::nullopt}));
  EXPECT_GE(waited, kFetchTimeLimit);
  EXPECT_LT(waited, kFetchTimeLimit + std::chrono::seconds(5));
  // The fake ssh and its own child belonged to the fetch, so neither may outlive it.
  for (const std::string file : {"ssh.pid", "sleep.pid"}) {
    // Both pids must have been written by the fake ssh before it was killed, or the test stops
    // here.
    const std::string pid = read_pid(temp_ / file);
    ASSERT_FALSE(pid.empty()) << file;
    EXPECT_TRUE(ends_within(pid, std::chrono::seconds(3))) << file << " " << pid;
  }
}

}  // namespace
}  // namespace zarn

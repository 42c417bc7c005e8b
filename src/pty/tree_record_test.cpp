/*
 * Tests the tree record against real processes under a temporary runtime folder. A live owner's
 * record is written with private permissions and left alone, a gone owner's record ends its own
 * tree and nothing else, a gone root's session is still ended, and a folder others can enter gets
 * no record. Each test spawns marked shells through MarkedProcesses, and the fixture kills every
 * root it started when the test ends.
 */
#include "pty/tree_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/marked_processes.h"
#include "support/test_support.h"
#include "util/private_folder.h"
#include "util/process_tree.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MarkedProcesses;
using testing::TempDir;

// A marked root with a setsid'd, signal-ignoring child, as a killed Zarn leaves a session behind.
pid_t start_root(const MarkedProcesses& marked) {
  // The trailing wait keeps the root shell alive as parent while its setsid child runs in a
  // session of its own.
  const pid_t root = marked.spawn_shell("setsid sh -c 'trap \"\" TERM HUP; sleep 300' & wait");
  EXPECT_GT(root, 0);
  return root;
}

class TreeRecordTest : public ::testing::Test {
 protected:
  // SIGKILL and waitpid run for every root, including those the test already ended, so none is
  // left running or unreaped.
  ~TreeRecordTest() override {
    for (pid_t root : roots) {
      ::kill(root, SIGKILL);
      ::waitpid(root, nullptr, 0);
    }
  }

  pid_t root_of(const MarkedProcesses& marked) {
    const pid_t root = start_root(marked);
    roots.push_back(root);
    // The tree is complete before the test records or ends it.
    EXPECT_TRUE(marked.wait_for("sleep", 1)) << marked.describe();
    return root;
  }

  std::string record_path(pid_t owner, uint64_t start_time) {
    return folder + "/trees-" + std::to_string(owner) + "-" + std::to_string(start_time);
  }

  TempDir temp;
  // Members initialize in declaration order, so folder is computed after XDG_RUNTIME_DIR points
  // into temp.
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", temp.path()};
  const std::string folder = private_folder_path();
  std::vector<pid_t> roots;
};

TEST_F(TreeRecordTest, LiveTreesAreRecordedUntilForgotten) {
  MarkedProcesses marked;
  const pid_t root = root_of(marked);
  record_live_tree(root);
  // The same pid and start time that save() puts in the file name.
  const std::string own = record_path(::getpid(), process_start_time(::getpid()));
  EXPECT_EQ(testing::read_file(own),
            std::to_string(root) + " " + std::to_string(process_start_time(root)) + "\n");
  struct stat info;
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The folder must be 0700 and the record 0600.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(own.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // This process still runs: the next start leaves its trees alone.
  EXPECT_EQ(end_trees_left_behind(), 0);
  // With 0ms the sleep must still be there at once, with no waiting for it.
  EXPECT_TRUE(marked.wait_for("sleep", 1, 0ms)) << "a live Zarn's tree was hit";

  forget_live_tree(root);
  EXPECT_FALSE(fs::exists(own));
}

TEST_F(TreeRecordTest, TheNextStartEndsTreesOfAZarnThatIsGoneAndNothingElse) {
  MarkedProcesses left_behind;
  MarkedProcesses reused;
  const pid_t orphan_root = root_of(left_behind);
  const pid_t unrelated = root_of(reused);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  // An owner that is gone: this process's pid with another start time, as after a reuse.
  const std::string record = record_path(::getpid(), process_start_time(::getpid()) + 1);
  // Three lines: the orphan root with its true start time, the unrelated root with a wrong one,
  // and text that parse_identity rejects; only the first is ended, hence the count of 1.
  testing::write_file(record, std::to_string(orphan_root) + " " +
                                  std::to_string(process_start_time(orphan_root)) + "\n" +
                                  // A recorded pid that another process has taken since.
                                  std::to_string(unrelated) + " " +
                                  std::to_string(process_start_time(unrelated) + 1) +
                                  "\nnot a line\n");

  EXPECT_EQ(end_trees_left_behind(), 1);
  EXPECT_TRUE(left_behind.wait_until_none(5s)) << "left running: " << left_behind.describe();
  EXPECT_TRUE(reused.wait_for("sleep", 1, 0ms)) << "an unrelated process was hit";
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(TreeRecordTest, WhatStaysInTheSessionOfAKeeperThatIsGoneIsEnded) {
  MarkedProcesses marked;
  // The leader starts a plain sleep and a TERM- and HUP-ignoring one, then exits after its own
  // sleep 1.
  const pid_t leader =
      marked.spawn_shell("sleep 300 & sh -c 'trap \"\" TERM HUP; sleep 300' & sleep 1", true);
  ASSERT_GT(leader, 0);
  const uint64_t started = process_start_time(leader);
  // Three sleeps, the short one included; after the leader is reaped only the two long ones
  // remain.
  ASSERT_TRUE(marked.wait_for("sleep", 3)) << marked.describe();
  // Reaping the leader leaves its recorded pid with no process while two sleeps remain, so the
  // count of 1 comes from the branch for a root that is gone.
  ASSERT_EQ(::waitpid(leader, nullptr, 0), leader);
  ASSERT_TRUE(marked.wait_for("sleep", 2)) << marked.describe();

  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  testing::write_file(record_path(::getpid(), process_start_time(::getpid()) + 1),
                      std::to_string(leader) + " " + std::to_string(started) + "\n");
  EXPECT_EQ(end_trees_left_behind(), 1);
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
}

TEST_F(TreeRecordTest, ARuntimeFolderOthersCanEnterIsRefused) {
  fs::create_directories(folder);
  // With others_exec added, record_live_tree writes nothing into the folder.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  MarkedProcesses marked;
  const pid_t root = root_of(marked);
  record_live_tree(root);
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing is written into a folder others can enter";
  forget_live_tree(root);
}

}  // namespace
}  // namespace zarn

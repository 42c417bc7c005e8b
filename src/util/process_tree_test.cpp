#include "util/process_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/marked_processes.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::MarkedProcesses;

// A shell (the root) that starts a plain child, a nohup'd one, one ignoring SIGTERM, SIGHUP and
// SIGINT, one in a session of its own, and a grandchild below a child that keeps running; all
// marked. The test process stays their parent so it can reap the root.
pid_t start_tree(const MarkedProcesses& marked) {
  const pid_t root = marked.spawn_shell(
      "sleep 300 & nohup sleep 300 >/dev/null 2>&1 &"
      " sh -c 'trap \"\" TERM HUP INT; sleep 300' & setsid sleep 300 &"
      " sh -c 'sleep 300 & wait' & wait");
  EXPECT_GT(root, 0);
  return root;
}

TEST(ProcessTree, StartTimeNamesOneProcess) {
  const uint64_t own = process_start_time(::getpid());
  EXPECT_GT(own, 0u);
  EXPECT_EQ(process_start_time(::getpid()), own);
  EXPECT_TRUE(process_is_ours(::getpid()));
  EXPECT_EQ(process_start_time(0), 0u);
  EXPECT_EQ(process_start_time(-1), 0u);
  // pid_max is at most 2^22, so this pid never exists.
  EXPECT_EQ(process_start_time(1 << 23), 0u);
  EXPECT_FALSE(process_is_ours(1 << 23));
}

TEST(ProcessTree, EndsEveryDescendantWhereverItWent) {
  MarkedProcesses marked;
  const pid_t root = start_tree(marked);
  ASSERT_GT(root, 0);
  ASSERT_TRUE(marked.wait_for("sleep", 5)) << marked.describe();

  // The root is stopped before anything else, so it cannot reap or leave by itself meanwhile.
  EXPECT_GE(end_process_tree(root, true), 6);
  int status = 0;
  ASSERT_EQ(::waitpid(root, &status, 0), root);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(marked.wait_until_none(5s)) << "left running: " << marked.describe();
}

}  // namespace
}  // namespace zarn

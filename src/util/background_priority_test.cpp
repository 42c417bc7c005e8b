/*
 * Checks the niceness arithmetic, and that lowering affects only the calling thread and the
 * threads and processes it starts. The third test reruns the second in a child under nice -n 5, so
 * the lowering is also measured from a nonzero start.
 */
#include "util/background_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "util/process.h"

namespace zarn {
namespace {

int own_niceness() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(BackgroundPriority, YieldsTenFromWhereZarnStartedAtMostToTheLowest) {
  // Each pair is a start and its expected result: 0+10=10 and 9+10=19, while 12+10=22 is capped to
  // 19.
  const std::pair<int, int> cases[] = {{-5, 5}, {0, 10}, {5, 15}, {9, 19}, {12, 19}, {19, 19}};
  for (const auto& [started_at, background] : cases) {
    EXPECT_EQ(background_niceness(started_at), background) << "started at " << started_at;
  }
}

// Run by the test below from a process started five lower as well.
TEST(BackgroundPriority, LowersOnlyTheCallingThreadAndWhatItStarts) {
  // Read on the test's own thread, which is never lowered, and checked again at the end.
  const int before = own_niceness();
  const int lowered = background_niceness(before);
  int thread_niceness = 0;
  int later_thread_niceness = 0;
  std::string child_niceness;
  std::thread worker([&] {
    // Called twice to show that the second call lowers nothing further.
    run_below_the_desktop();
    run_below_the_desktop();
    thread_niceness = own_niceness();
    // A thread started by a lowered one lowers itself no further.
    std::thread([&] {
      run_below_the_desktop();
      later_thread_niceness = own_niceness();
    }).join();
    ProcessSpec spec;
    spec.program = "sh";
    // Field 19 of stat is the niceness; the command's name, in parentheses, has no space here.
    spec.args = {"-c", "cut -d' ' -f19 /proc/$$/stat"};
    auto output = run_process(spec);
    // If the child fails, child_niceness stays empty and the check below fails.
    if (output) child_niceness = output->standard_output;
  });
  worker.join();
  EXPECT_EQ(thread_niceness, lowered);
  EXPECT_EQ(later_thread_niceness, lowered);
  EXPECT_EQ(child_niceness, std::to_string(lowered) + "\n");
  EXPECT_EQ(own_niceness(), before);
}

TEST(BackgroundPriority, StartedUnderNiceYieldsFromThere) {
  // Skips when the start plus 5 plus 10 would pass 19; for example, at niceness 5 the limit
  // 19-5-10=4 is exceeded.
  if (own_niceness() > kLowestNiceness - 5 - kBackgroundNicenessStep) {
    GTEST_SKIP() << "started too low for a difference to show";
  }
  ProcessSpec spec;
  spec.program = "nice";
  // The child is this same test binary, filtered to the test above, which then starts 5 lower than
  // this one.
  spec.args = {"-n", "5", std::filesystem::read_symlink("/proc/self/exe").string(),
               "--gtest_filter=BackgroundPriority.LowersOnlyTheCallingThreadAndWhatItStarts"};
  auto output = run_process(spec);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0) << output->standard_output << output->standard_error;
}

}  // namespace
}  // namespace zarn

#include "util/background_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "util/process.h"

namespace zarn {
namespace {

int own_niceness() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(BackgroundPriority, LowersOnlyTheCallingThreadAndWhatItStarts) {
  const int before = own_niceness();
  const int lowered = std::max(before, kBackgroundNiceness);
  int thread_niceness = 0;
  int later_thread_niceness = 0;
  std::string child_niceness;
  std::thread worker([&] {
    run_below_the_desktop();
    run_below_the_desktop();
    thread_niceness = own_niceness();
    std::thread([&] { later_thread_niceness = own_niceness(); }).join();
    ProcessSpec spec;
    spec.program = "sh";
    // Field 19 of stat is the niceness; the command's name, in parentheses, has no space here.
    spec.args = {"-c", "cut -d' ' -f19 /proc/$$/stat"};
    auto output = run_process(spec);
    if (output) child_niceness = output->standard_output;
  });
  worker.join();
  EXPECT_EQ(thread_niceness, lowered);
  EXPECT_EQ(later_thread_niceness, lowered);
  EXPECT_EQ(child_niceness, std::to_string(lowered) + "\n");
  EXPECT_EQ(own_niceness(), before);
}

}  // namespace
}  // namespace zarn

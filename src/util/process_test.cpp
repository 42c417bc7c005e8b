#include "util/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/test_support.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

ProcessSpec shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  return spec;
}

TEST(RunProcess, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
  // Far more than a pipe holds, on one stream and then the other and back: a runner that reads
  // one pipe to its end before the other blocks for ever in either order.
  auto output = run_process(shell(
      "head -c 2097152 /dev/zero >&2; head -c 4194304 /dev/zero; head -c 1024 /dev/zero >&2"));
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->standard_output, std::string(4194304, '\0'));
  EXPECT_EQ(output->standard_error, std::string(2097152 + 1024, '\0'));
}

TEST(RunProcess, ReportsExitCodesSignalsAndLaunchFailures) {
  auto failed = run_process(shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_FALSE(failed->succeeded());
  EXPECT_EQ(failed->standard_output, "out\n");
  EXPECT_EQ(failed->standard_error, "err\n");

  auto killed = run_process(shell("kill -TERM $$"));
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->exit_code.has_value());
  EXPECT_EQ(killed->term_signal, SIGTERM);

  ProcessSpec missing;
  missing.program = "zarn-no-such-program";
  auto not_started = run_process(missing);
  ASSERT_FALSE(not_started.ok());
  EXPECT_EQ(not_started.error(), "No such file or directory");

  ProcessSpec bad_folder = shell("true");
  bad_folder.cwd = "/nonexistent/zarn";
  EXPECT_FALSE(run_process(bad_folder).ok());
}

TEST(RunProcess, ChildSeesOnlyItsStandardStreams) {
  // Descriptors this process opened without close-on-exec, as a careless library would.
  UniqueFd careless(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(careless.valid());
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  // `; true` keeps the shell from replacing itself with ls, so ls lists the shell's descriptors.
  ProcessSpec listing = shell("ls /proc/$$/fd; true");
  listing.stdin_data = "";
  auto listed = run_process(listing);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->standard_output, "0\n1\n2\n");
}

TEST(RunProcess, GivesWorkingDirectoryEnvironmentAndInput) {
  TempDir folder;
  testing::ScopedEnv inherited("ZARN_TEST_INHERITED", "kept");
  testing::ScopedEnv removed("ZARN_TEST_REMOVED", "gone");
  ProcessSpec spec =
      shell("pwd; echo \"$ZARN_TEST_INHERITED $ZARN_TEST_SET ${ZARN_TEST_REMOVED:-unset}\"; cat");
  spec.cwd = folder.path();
  spec.env = {{"ZARN_TEST_SET", "first"}, {"ZARN_TEST_SET", "second"}};
  spec.env_unset = {"ZARN_TEST_REMOVED"};
  spec.stdin_data = std::string(200000, 'i');  // larger than a pipe holds
  auto output = run_process(spec);
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->standard_output,
            folder.path() + "\nkept second unset\n" + std::string(200000, 'i'));

  auto no_input = run_process(shell("cat"));  // standard input is empty, not the terminal
  ASSERT_TRUE(no_input.ok());
  EXPECT_EQ(no_input->standard_output, "");
}

TEST(RunProcess, TimeLimitKillsTheWholeProcessGroup) {
  TempDir folder;
  const std::string marker = folder / "grandchild.pid";
  ProcessSpec spec = shell("sleep 30 & echo $! > '" + marker + "'; echo started; wait");
  spec.time_limit = 300ms;
  const auto began = std::chrono::steady_clock::now();
  auto output = run_process(spec);
  ASSERT_TRUE(output.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->term_signal, SIGKILL);
  EXPECT_EQ(output->standard_output, "started\n");
  const pid_t grandchild = std::stoi(testing::read_file(marker));
  EXPECT_TRUE(testing::wait_until_gone(grandchild));
}

// The session of the process, the sixth field of its stat line (after the parenthesised name).
std::string session_of(const std::string& pid) {
  const std::string line = testing::read_file("/proc/" + pid + "/stat");
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state, parent, group, session;
  fields >> state >> parent >> group >> session;
  return session;
}

TEST(StartLastingProcess, AChildThatEndsWithinTheGraceReportsHowAndWhatItPrinted) {
  TempDir folder;
  const std::string marker = folder / "session";
  // Its own session: the child leads it. Both streams arrive on one pipe, in order.
  auto ended =
      start_lasting_process(shell("echo $$ > '" + marker + "'; cut -d' ' -f6 /proc/$$/stat >> '" +
                                  marker + "'; echo out; echo err >&2; exit 4"),
                            5s);
  ASSERT_TRUE(ended.ok()) << ended.error();
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->exit_code, 4);
  EXPECT_EQ((*ended)->standard_output, "out\nerr\n");
  const auto lines = testing::read_file(marker);
  const std::string pid = lines.substr(0, lines.find('\n'));
  EXPECT_EQ(lines, pid + "\n" + pid + "\n");

  ProcessSpec missing;
  missing.program = "zarn-no-such-program";
  auto not_started = start_lasting_process(missing, 5s);
  ASSERT_FALSE(not_started.ok());
  EXPECT_EQ(not_started.error(), "No such file or directory");
}

TEST(StartLastingProcess, AChildThatRunsOnIsLeftRunningAndReapedWhenItEnds) {
  TempDir folder;
  const std::string marker = folder / "child.pid";
  const std::string release = folder / "release";
  // Prints far more than a pipe holds while it runs on: unread, it would block for ever.
  const auto began = std::chrono::steady_clock::now();
  auto started =
      start_lasting_process(shell("echo $$ > '" + marker + "'; while [ ! -e '" + release +
                                  "' ]; do sleep 0.05; done; head -c 1048576 /dev/zero"),
                            200ms);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(started->has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  const std::string pid = std::string(trim(testing::read_file(marker)));
  EXPECT_TRUE(testing::process_alive(std::stoi(pid)));
  EXPECT_EQ(session_of(pid), pid);
  testing::write_file(release, "");
  // Reaped, not left a zombie: its entry in /proc goes.
  bool reaped = false;
  for (int tries = 0; tries < 500 && !reaped; ++tries) {
    reaped = !std::filesystem::exists("/proc/" + pid);
    if (!reaped) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reaped);
}

}  // namespace
}  // namespace zarn

/*
 * Drives a real PtyRegistry with /bin/sh on real pseudo-terminals, and observes it through an
 * EventRecorder on the same EventSink and through the registry's own queries. Each test gets a
 * fresh temporary HOME and SHELL set to /bin/sh. Sessions end on their own threads, so tests poll
 * with eventually() and ended() instead of sleeping for fixed times. Runs that must be interrupted
 * are started with std::async while the test thread acts on them.
 */
#include "pty/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/events.h"
#include "pty/terminal_writer.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::TempDir;

// Checks every 5 ms until the deadline. It checks once more after the deadline, so a condition
// that became true during the last sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Members are built in declaration order and destroyed in reverse. The environment is set before
// the registry exists, and the registry shuts down and joins its readers before the recorder and
// the sink they emit to are destroyed.
class PtyRegistryTest : public ::testing::Test {
 protected:
  TempDir home;
  testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  testing::ScopedEnv home_variable{"HOME", home.path()};
  EventSink events;
  EventRecorder recorder{events};
  PtyRegistry registry{events};

  std::string decoded_buffer(const std::string& card) {
    auto buffer = registry.get_buffer_base64(card);
    return buffer ? testing::decode_base64(*buffer) : "<none>";
  }
  bool ended(const std::string& card) {
    // A session leaves the registry when its reader retires it, so this waits up to 10 s for the
    // shell to end.
    return eventually([&] { return !registry.is_alive(card); });
  }
};

TEST_F(PtyRegistryTest, InteractiveSessionStreamsKeepsAndArchivesItsOutput) {
  ASSERT_TRUE(
      registry.spawn_interactive("c1", home / "work/deep", std::string("pwd; printf done")));
  ASSERT_TRUE(ended("c1"));
  // pwd's line feed becomes CR LF on the terminal. printf adds no line feed after "done".
  const std::string expected = home / "work/deep" + "\r\ndone";
  EXPECT_EQ(recorder.pty_bytes("c1"), expected);
  // The shell ended by itself: its output stays readable from the archive.
  EXPECT_EQ(decoded_buffer("c1"), expected);
  EXPECT_TRUE(recorder.agent_lines("c1").empty()) << "interactive sessions emit no agent lines";

  // A new session of the card drops the archive; closing drops it too.
  ASSERT_TRUE(registry.spawn_interactive("c1", home.path(), std::string("exec sleep 30")));
  // The spawn erased the archive, and the sleeping shell has printed nothing yet.
  EXPECT_EQ(registry.get_buffer_base64("c1"), std::nullopt);
  EXPECT_TRUE(registry.close("c1"));
  EXPECT_FALSE(registry.is_alive("c1"));

  ASSERT_TRUE(registry.spawn_interactive("c2", home.path(), std::string("printf kept")));
  ASSERT_TRUE(ended("c2"));
  EXPECT_EQ(decoded_buffer("c2"), "kept");
  // The session had already retired, so close returns false, but it still drops the archive.
  EXPECT_FALSE(registry.close("c2"));
  EXPECT_EQ(registry.get_buffer_base64("c2"), std::nullopt);
}

TEST_F(PtyRegistryTest, SecondInteractiveSpawnKeepsTheRegisteredSession) {
  ASSERT_TRUE(
      registry.spawn_interactive("c1", home.path(), std::string("read line; echo got:$line")));
  // The card already has a session, so this spawn does nothing. The write below reaches the first
  // shell's read.
  ASSERT_TRUE(registry.spawn_interactive("c1", home.path(), std::string("echo second; sleep 30")));
  ASSERT_TRUE(registry.write("c1", "hello\n"));
  ASSERT_TRUE(ended("c1"));
  const std::string output = recorder.pty_bytes("c1");
  EXPECT_NE(output.find("got:hello"), std::string::npos) << output;
  EXPECT_EQ(output.find("second"), std::string::npos) << output;
}

TEST_F(PtyRegistryTest, ResizeReachesTheTerminal) {
  // The shell blocks in read until the resize has been applied, so stty reports the new size.
  ASSERT_TRUE(registry.spawn_interactive("c1", home.path(), std::string("read go; stty size")));
  ASSERT_TRUE(registry.resize("c1", 132, 43));
  ASSERT_TRUE(registry.write("c1", "\n"));
  ASSERT_TRUE(ended("c1"));
  // stty size prints rows, then columns.
  EXPECT_NE(recorder.pty_bytes("c1").find("43 132"), std::string::npos);
}

TEST_F(PtyRegistryTest, CardWithoutSessionRefusesWriteAndResize) {
  EXPECT_EQ(registry.write("none", "x").error(), "No active terminal session for this card.");
  EXPECT_EQ(registry.resize("none", 80, 24).error(), "No active terminal session for this card.");
  EXPECT_FALSE(registry.close("none"));
  EXPECT_FALSE(registry.is_alive("none"));
  EXPECT_EQ(registry.get_buffer_base64("none"), std::nullopt);
}

// A program that does not read its input (here: not yet) leaves a paste waiting in the session's
// own queue; the caller, the registry and other sessions carry on, and the paste arrives whole
// and in order once the program reads.
TEST_F(PtyRegistryTest, APasteWaitsForItsProgramWithoutHoldingUpAnyoneElse) {
  std::string paste;
  // Each line is padded to 63 characters plus a line feed, so 1024 lines make exactly 65536 bytes.
  for (int line = 0; line < 1024; ++line) {
    std::string text = "line " + std::to_string(line) + " ";
    text.resize(63, 'p');
    paste += text + "\n";
  }
  ASSERT_EQ(paste.size(), 65536u);
  ASSERT_TRUE(registry.spawn_interactive("paste", home.path(),
                                         std::string("sleep 2; head -c 65536 > pasted.txt")));
  ASSERT_TRUE(registry.spawn_interactive("other", home.path(), std::string("exec cat")));

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(registry.write("paste", paste));
  ASSERT_TRUE(registry.write("other", "ping\n"));
  EXPECT_TRUE(registry.is_alive("paste"));
  EXPECT_TRUE(eventually(
      [&] { return recorder.pty_bytes("other").find("ping") != std::string::npos; }, 1s));
  // Both writes and the other card's echo finish well within the 2 s the paste program sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  ASSERT_TRUE(ended("paste"));
  EXPECT_EQ(testing::read_file(home / "pasted.txt"), paste);
}

TEST_F(PtyRegistryTest, InputBeyondAMebibyteWaitingIsRefusedAndClosingWaitsForNone) {
  ASSERT_TRUE(registry.spawn_interactive("full", home.path(), std::string("exec sleep 30")));
  // The sleeping program never reads, so the first two halves fill the queue to exactly one
  // mebibyte and the third is refused.
  const std::string half(512 * 1024, 'f');
  ASSERT_TRUE(registry.write("full", half));
  ASSERT_TRUE(registry.write("full", half));
  const auto refused = registry.write("full", half);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTerminalInputFull);
  EXPECT_TRUE(registry.write("full", "")) << "nothing more is always accepted";

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(registry.close("full"));
  // The queued input does not delay the close.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(PtyRegistryTest, KeepsExactlyTheLastHalfMebibyte) {
  // About 690,000 bytes once the terminal turns each line feed into CR LF.
  ASSERT_TRUE(registry.spawn_interactive("big", home.path(), std::string("seq 1 100000")));
  ASSERT_TRUE(ended("big"));
  const std::string streamed = recorder.pty_bytes("big");
  ASSERT_GT(streamed.size(), kOutputBufferLimit);
  // seq's last line, after the terminal's CR LF translation.
  EXPECT_EQ(streamed.substr(streamed.size() - 8), "100000\r\n");
  const std::string kept = decoded_buffer("big");
  EXPECT_EQ(kept.size(), kOutputBufferLimit);
  EXPECT_EQ(kept, streamed.substr(streamed.size() - kOutputBufferLimit));
}

TEST_F(PtyRegistryTest, OrchestratedRunEmitsCleanLinesAndSucceeds) {
  const std::string command =
      "printf '\\033[32mok\\033[0m\\r\\n{\"type\":\"event\"}\\n   \\n{ not json\\nlast'";
  const RunOutcome outcome = registry.run_orchestrated("run", home.path(), command);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(recorder.agent_lines("run"),
            (std::vector<std::string>{"ok\n", "{ not json\n", "last"}));
  EXPECT_FALSE(registry.is_alive("run"));
}

TEST_F(PtyRegistryTest, OrchestratedFailureCarriesExitCodeAndLastSixLines) {
  const RunOutcome outcome = registry.run_orchestrated(
      "run", home.path(), "for i in 1 2 3 4 5 6 7 8; do echo line $i; done; exit 3");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "Agent exited with code 3\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8");
}

TEST_F(PtyRegistryTest, ClosingARunCancelsItAndEndsEverythingItStarted) {
  const std::string pid_file = home / "sleeper.pid";
  auto outcome = std::async(std::launch::async, [&] {
    return registry.run_orchestrated(
        "run", home.path(), "sleep 300 & echo $! > '" + pid_file + "'; echo started; wait");
  });
  ASSERT_TRUE(recorder.wait_for("agent-output", "run"));
  const pid_t sleeper = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(registry.close("run"));
  const RunOutcome result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelled by user");
  // The background sleep is in the shell's session, so closing the session kills it too.
  EXPECT_TRUE(testing::wait_until_gone(sleeper));
}

TEST_F(PtyRegistryTest, ANewRunOfTheSameCardCancelsTheFirst) {
  auto first = std::async(std::launch::async, [&] {
    return registry.run_orchestrated("run", home.path(), "echo first; exec sleep 300");
  });
  ASSERT_TRUE(recorder.wait_for("agent-output", "run"));
  // run_orchestrated closes the first run's session before starting its own.
  const RunOutcome second = registry.run_orchestrated("run", home.path(), "echo second");
  EXPECT_TRUE(second) << second.error();
  EXPECT_EQ(first.get().error(), "Cancelled by user");
}

TEST_F(PtyRegistryTest, ASilentRunIsStoppedWithItsTreeAndTheIdleMessage) {
  const std::string pid_file = home / "waiter.pid";
  // Connects, says so, then waits for an answer that never comes.
  const std::string command =
      "sleep 300 & echo $! > '" + pid_file + "'; printf 'connected\\n'; wait";
  const auto started = std::chrono::steady_clock::now();
  const RunOutcome outcome = registry.run_orchestrated(
      "run", home.path(), command, {.filter = nullptr, .idle_timeout_seconds = 1});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Stopped: no output from the agent for 1 second.");
  // The stop comes no earlier than the limit and well before the 300 s sleep would end.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(testing::wait_until_gone(std::stoi(testing::read_file(pid_file))));
  EXPECT_EQ(recorder.agent_lines("run"), (std::vector<std::string>{"connected\n"}));
}

TEST_F(PtyRegistryTest, AnyOutputEvenAPartialLineKeepsASlowRunAlive) {
  // Dots without a line feed, each 0.4 s apart, for about 2.4 s against a limit of 1 s.
  const RunOutcome outcome = registry.run_orchestrated(
      "run", home.path(), "for i in 1 2 3 4 5 6; do printf .; sleep 0.4; done; echo; echo done",
      {.filter = nullptr, .idle_timeout_seconds = 1});
  EXPECT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(recorder.agent_lines("run").back(), "done\n");
}

TEST(IdleStopMessage, NamesMinutesOrSeconds) {
  const std::pair<uint32_t, std::string> cases[] = {
      {900, "Stopped: no output from the agent for 15 minutes."},
      {60, "Stopped: no output from the agent for 1 minute."},
      {30, "Stopped: no output from the agent for 30 seconds."},
      {1, "Stopped: no output from the agent for 1 second."},
      {90, "Stopped: no output from the agent for 90 seconds."},
  };
  // 900 and 60 are whole minutes. 30, 1 and 90 are not, so they are given in seconds.
  for (const auto& [seconds, text] : cases) EXPECT_EQ(idle_stop_message(seconds), text);
}

TEST_F(PtyRegistryTest, AQuestionWithoutALineFeedReachesTheLogWhileTheRunWaits) {
  auto outcome = std::async(std::launch::async, [&] {
    return registry.run_orchestrated(
        "run", home.path(), "printf 'Paste your code here: '; read answer; echo got $answer");
  });
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.wait_for("agent-output", "run"));
  const auto waited = std::chrono::steady_clock::now() - started;
  // Only the flushed prompt has arrived so far, within the 5 s check.
  EXPECT_EQ(recorder.agent_lines("run"), (std::vector<std::string>{"Paste your code here: "}));
  EXPECT_LT(waited, 5s);
  ASSERT_TRUE(registry.write("run", "x1\n"));
  ASSERT_TRUE(outcome.get());
  const auto lines = recorder.agent_lines("run");
  EXPECT_EQ(lines.back(), "got x1\n");
}

// Shows every byte doubled and holds back what follows the last '|' until the end.
class DoublingFilter : public OutputFilter {
 public:
  // Example: "ab\r\n|c" is cut at the '|', so "aabb\r\r\n\n" is shown and "c" is held back.
  void feed(std::string_view bytes, std::string& shown) override {
    held_ += bytes;
    const size_t cut = held_.rfind('|');
    if (cut == std::string::npos) return;
    for (char c : std::string_view(held_).substr(0, cut)) shown.append(2, c);
    held_.erase(0, cut + 1);
  }
  void finish(std::string& shown) override {
    // With "c" held back, the end shows "end:c".
    shown += "end:" + held_;
    held_.clear();
  }

 private:
  std::string held_;
};

TEST_F(PtyRegistryTest, AFilteredRunShowsOnlyTheFilteredTextEverywhere) {
  const RunOutcome outcome = registry.run_orchestrated(
      "run", home.path(), "printf 'ab\\n|c'", {.filter = std::make_shared<DoublingFilter>()});
  ASSERT_TRUE(outcome) << outcome.error();
  // The terminal turned the line feed into CR LF before the filter saw it.
  EXPECT_EQ(recorder.pty_bytes("run"), "aabb\r\r\n\nend:c");
  EXPECT_EQ(decoded_buffer("run"), "aabb\r\r\n\nend:c");
  // pty-output, the kept buffer and the agent lines all come from the filtered text, none from the
  // raw output.
  EXPECT_EQ(recorder.agent_lines("run"), (std::vector<std::string>{"aabb\n", "end:c"}));
}

TEST_F(PtyRegistryTest, InteractiveShellJobsEndWithTheSession) {
  const std::string pid_file = home / "job.pid";
  // With no command the shell is started with "-l" alone, and the test types into it.
  ASSERT_TRUE(registry.spawn_interactive("c1", home.path(), std::nullopt));
  // An interactive shell runs background jobs in process groups of their own.
  ASSERT_TRUE(registry.write("c1", "sleep 300 & echo $! > '" + pid_file + "'\n"));
  ASSERT_TRUE(eventually([&] {
    std::ifstream file(pid_file);
    std::string text;
    return std::getline(file, text) && !text.empty();
  }));
  const pid_t job = std::stoi(testing::read_file(pid_file));
  // kill_all kills each shell's whole session, which includes jobs in process groups of their own.
  registry.kill_all();
  EXPECT_FALSE(registry.is_alive("c1"));
  EXPECT_TRUE(testing::wait_until_gone(job));
}

TEST_F(PtyRegistryTest, SpawnFailuresAreReportedAndRegisterNothing) {
  // The spawn fails only after the directory and the terminal have been made, and nothing is
  // registered.
  testing::ScopedEnv missing_shell{"SHELL", "/nonexistent/shell"};
  EXPECT_EQ(registry.spawn_interactive("c1", home.path(), std::nullopt).error(),
            "Failed to spawn shell: No such file or directory");
  EXPECT_FALSE(registry.is_alive("c1"));
  EXPECT_EQ(registry.run_orchestrated("c1", home.path(), "true").error(),
            "Failed to spawn shell: No such file or directory");
  testing::write_file(home / "file", "");
  // A regular file along the path makes creating the directory fail, before any terminal is
  // opened.
  EXPECT_EQ(registry.spawn_interactive("c1", home / "file/below", std::nullopt).error(),
            "Not a directory");
}

TEST_F(PtyRegistryTest, ManyThreadsDrivingSessionsAtOnce) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Six threads share three cards, two threads per card. (t + round) % 4 gives each pair a
      // different operation in every round, so spawns, runs, writes and closes of one card
      // overlap. Results are ignored: the test checks that nothing hangs or crashes and that
      // kill_all leaves no session.
      const std::string card = "card" + std::to_string(t % 3);
      for (int round = 0; round < 8; ++round) {
        switch ((t + round) % 4) {
          case 0:
            (void)registry.spawn_interactive(card, home.path(), std::string("cat"));
            break;
          case 1:
            (void)registry.write(card, "typed\n");
            (void)registry.resize(card, 100, 30);
            break;
          case 2:
            (void)registry.run_orchestrated(card, home.path(), "echo run; exit 0");
            break;
          default:
            registry.close(card);
            break;
        }
        (void)registry.get_buffer_base64(card);
        (void)registry.is_alive(card);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  registry.kill_all();
  for (int card = 0; card < 3; ++card)
    EXPECT_FALSE(registry.is_alive("card" + std::to_string(card)));
}

TEST_F(PtyRegistryTest, ShutdownRefusesNewSessions) {
  ASSERT_TRUE(registry.spawn_interactive("c1", home.path(), std::string("exec sleep 300")));
  registry.shutdown();
  EXPECT_FALSE(registry.is_alive("c1"));
  // After shutdown both new sessions and background tasks are refused.
  EXPECT_FALSE(registry.spawn_interactive("c2", home.path(), std::nullopt));
  EXPECT_FALSE(registry.run_in_background([] {}));
}

}  // namespace
}  // namespace zarn

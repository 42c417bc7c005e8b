/*
 * Drives headless runs end to end with a fake agent that runs its prompt as a shell script. Most
 * fixture tests start a run with execute_agent_task and wait on the EventRecorder for the card's
 * single "agent-complete", then check success, has_changes, cancelled and the message. Around that
 * they cover prompt handling, idle stops, cancellation, refused second starts, setup commands, and
 * what counts as changes. Plain tests call format_agent_error directly. A load test replaces the
 * recorder with its own subscriber to check order and memory across five concurrent runs.
 */
#include "agent/headless_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "agent/run_records.h"
#include "core/events.h"
#include "git/diff.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/fixtures.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The message of a successful git run with changes begins with this heading, and the agent
// folder's path follows right after it.
constexpr const char* kChangesHeading =
    "Agent completed. Changes are in the worktree \u2014 click Review Diff to merge into your "
    "project folder.\n";
// Chosen when the only change git cannot show is untracked, like the empty folder in
// OutcomesOfFinishedRuns.
constexpr const char* kUntrackedHeading =
    "Agent completed with workspace changes that Git does not track (for example empty "
    "folders).\n";
// Used both when the agent changed nothing and when it removed its own folder.
constexpr const char* kNoChangesHeading =
    "Agent finished but no file changes were detected in the worktree:\n";

// A project repository at <temp>/app, a HOME whose .local/bin holds the fake agent (it runs its
// prompt as a script), and a private folder for prompt files.
class HeadlessRunTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so temp, project and the scoped HOME already exist.
  // The fake agent is installed in the .local/bin of that HOME.
  HeadlessRunTest() {
    testing::init_repository(project);
    fs::create_directories(prompts);
    testing::install_fixture("fake-agent", temp / "home/.local/bin");
  }

  // Starts a run whose agent executes `script`, and waits for its "agent-complete".
  AgentComplete run(const std::string& script, const std::string& card = "c1",
                    const std::string& project_path = "") {
    // Passing nullptr for the run records means nothing is recorded.
    auto started =
        execute_agent_task(registry, events, nullptr, request(script, card, project_path));
    EXPECT_TRUE(started) << started.error();
    // A start can succeed while its outcome arrives later on a registry thread, so the helper
    // waits for the event. It then requires exactly one, because a run must report once; at(0)
    // throws if none came.
    EXPECT_TRUE(recorder.wait_for("agent-complete", card));
    const auto payloads = recorder.payloads("agent-complete", card);
    EXPECT_EQ(payloads.size(), 1u);
    return payloads.at(0).get<AgentComplete>();
  }

  // Fills AgentRunRequest's first seven fields in order: card, project path, branch "zarn/<card>",
  // base "main", command, prompt (the script) and binary. Everything after stays at its default:
  // started_at 0, no idle timeout, no setup, no sandbox and no proxy.
  AgentRunRequest request(const std::string& script, const std::string& card,
                          const std::string& project_path) {
    return {card,
            project_path.empty() ? project : project_path,
            "zarn/" + card,
            "main",
            "fake-agent \"{{prompt}}\"",
            script,
            "fake-agent"};
  }

  // XDG_RUNTIME_DIR points at prompts, so any prompt file a run writes lands under this tree. A
  // count of 0 after a run shows it removed its file.
  int prompt_files() {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(prompts)) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }

  // Worktrees are expected in zarn-worktrees beside the project, not inside it. canonical resolves
  // any symlink in the temp path so it matches the paths runs report, and it throws if the folder
  // was never made.
  std::string worktree(const std::string& card = "c1") {
    return fs::canonical(temp / "zarn-worktrees").string() + "/" + card;
  }

  // Member order matters: temp comes before the paths built from it, and the environment is set
  // before any run starts.
  testing::ScopedGitEnvironment git_environment;
  TempDir temp;
  const std::string project = temp / "app";
  const std::string prompts = temp / "prompts";
  ScopedEnv home{"HOME", temp / "home"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", prompts};
  EventSink events;
  // Emptied by the load test, which must not keep every event it checks.
  std::optional<testing::EventRecorder> recorder_storage{std::in_place, events};
  // After recorder_storage.reset() this reference dangles until emplace, so a test that resets
  // must not touch recorder in between.
  testing::EventRecorder& recorder = *recorder_storage;
  // Declared last, so it is destroyed first, while the events sink and recorder it reports to
  // still exist.
  PtyRegistry registry{events};
};

// Each case runs on its own card, so every run starts with a fresh worktree and an untouched
// branch.
TEST_F(HeadlessRunTest, OutcomesOfFinishedRuns) {
  struct Case {
    std::string script;
    bool success;
    bool has_changes;
    std::string heading;  // the message starts with it; the agent folder follows
  };
  // In order: new file, commit, tracked edit, staged deletion, empty folder, no change, and the
  // agent deleting its own worktree. The last one still succeeds, but a gone folder counts as no
  // changes.
  const Case cases[] = {
      {"echo hi > new.txt", true, true, kChangesHeading},
      {"echo changed > README.md && git commit -qam work", true, true, kChangesHeading},
      {"echo more >> README.md", true, true, kChangesHeading},
      {"git rm -q README.md", true, true, kChangesHeading},
      {"mkdir empty-folder", true, true, kUntrackedHeading},
      {"echo nothing to do", true, false, kNoChangesHeading},
      {"cd .. && rm -rf \"$OLDPWD\"", true, false, kNoChangesHeading},
  };
  int index = 0;
  for (const auto& [script, success, has_changes, heading] : cases) {
    const std::string card = "case" + std::to_string(index++);
    const AgentComplete complete = run(script, card);
    EXPECT_EQ(complete.success, success) << script << ": " << complete.message;
    EXPECT_EQ(complete.has_changes, has_changes) << script;
    EXPECT_FALSE(complete.cancelled);
    // A prefix compare: the message has to begin with the heading immediately followed by the
    // path, and anything may come after.
    EXPECT_EQ(complete.message.substr(0, heading.size() + worktree(card).size()),
              heading + worktree(card))
        << script;
    EXPECT_EQ(prompt_files(), 0) << "prompt file removed";
  }
}

// The commit a new worktree starts from is known without asking git: the base's tip for a new
// branch, the branch's own tip for one that exists. An agent that changes nothing leaves nothing
// to review either way, even when the branch stands behind the base.
TEST_F(HeadlessRunTest, AnAgentThatChangesNothingInANewWorktreeLeavesNothingToReview) {
  // zarn/behind is branched before main gains a commit, so card "behind" reuses an existing branch
  // that lacks later.txt. Card "fresh" starts a new branch from main's newer tip.
  testing::git(project, {"branch", "zarn/behind"});
  testing::commit_files(project, {{"later.txt", "later\n"}}, "later on main");
  for (const std::string card : {"behind", "fresh"}) {
    const AgentComplete complete = run("echo nothing to do", card);
    EXPECT_TRUE(complete.success) << card << ": " << complete.message;
    EXPECT_FALSE(complete.has_changes) << card;
    EXPECT_EQ(complete.message.substr(0, std::string(kNoChangesHeading).size()), kNoChangesHeading)
        << card;
  }
  // Which files exist shows which commit each worktree started from.
  EXPECT_FALSE(fs::exists(worktree("behind") + "/later.txt"));
  EXPECT_TRUE(fs::exists(worktree("fresh") + "/later.txt"));
}

TEST_F(HeadlessRunTest, LinesArriveBeforeTheOneCompletion) {
  // The second line is wrapped in bold escape codes. Agent lines arrive without them, while the
  // raw terminal bytes still carry everything.
  const AgentComplete complete = run("printf 'first\\n\\033[1msecond\\033[0m\\n'; echo hi > f");
  EXPECT_TRUE(complete.success);
  EXPECT_EQ(recorder.agent_lines("c1"), (std::vector<std::string>{"first\n", "second\n"}));
  const auto events = recorder.events();
  // The completion has to be the very last event, after every line.
  EXPECT_EQ(events.back().name, "agent-complete");
  EXPECT_FALSE(recorder.pty_bytes("c1").empty());
}

// Each failing case uses its own card, so the runs never share a worktree.
TEST_F(HeadlessRunTest, FailedRunsExplainThemselves) {
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {"echo boom; exit 2", "Agent exited with code 2\nboom"},
      {"echo 'Error: 401 Invalid authentication credentials'; exit 1",
       "Agent authentication failed. GUI apps cannot always access CLI OAuth credentials.\n\nTry "
       "one of:\n\u2022 Run `claude auth login` in Terminal, then retry\n\u2022 Use \u201cOpen "
       "shell\u201d on the card (uses your full shell session)\n\u2022 Set ANTHROPIC_API_KEY in "
       "your shell profile for headless runs"},
      {"echo 'codex: Not Logged In'; exit 1",
       "Codex authentication failed. Zarn runs Codex headlessly from the app.\n\nTry one "
       "of:\n\u2022 Run `codex login` in Terminal, then retry\n\u2022 Use \u201cOpen "
       "shell\u201d on the card\n\u2022 Check `codex doctor` for auth and config issues"},
  };
  int index = 0;
  for (const auto& [script, message] : cases) {
    const std::string card = "fail" + std::to_string(index++);
    const AgentComplete complete = run(script, card);
    EXPECT_FALSE(complete.success) << script;
    EXPECT_FALSE(complete.cancelled);
    EXPECT_FALSE(complete.has_changes);
    EXPECT_EQ(complete.message, message);
  }
  // The same words from an agent that succeeds change nothing.
  const AgentComplete fine = run("echo 'Error: 401 Invalid authentication credentials'", "ok");
  EXPECT_TRUE(fine.success);
  EXPECT_EQ(fine.message.substr(0, std::string(kNoChangesHeading).size()), kNoChangesHeading);
}

TEST_F(HeadlessRunTest, AToolsEventStreamBecomesReadableLinesAndExactUsage) {
  // Stands in for Claude Code: replays a recorded run, whatever it is asked.
  const std::string bin = temp / "home/.local/bin";
  const std::string recorded =
      std::string(ZARN_FIXTURES_DIR) + "/agent-streams/claude-2.1.348-ok.jsonl";
  testing::write_file(bin + "/claude", "#!/bin/sh\ncat '" + recorded + "'\necho made > made\n");
  ASSERT_EQ(::chmod((bin + "/claude").c_str(), 0755), 0);
  AgentRunRequest claude = request("Write a file.", "c1", "");
  claude.agent_command = "claude \"{{prompt}}\"";
  claude.agent_binary = "claude";
  ASSERT_TRUE(execute_agent_task(registry, events, nullptr, claude));
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  const auto complete = recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  EXPECT_TRUE(complete.success) << complete.message;
  // Exact equality holds because cost, input tokens and output tokens are read from the recorded
  // run's own figures.
  EXPECT_EQ(complete.cost_usd, 0.01096);
  EXPECT_EQ(complete.input_tokens, 2400u);
  EXPECT_EQ(complete.output_tokens, 68u);
  // The recorded run wrote into a folder of its own, so its path stays absolute here.
  EXPECT_EQ(recorder.agent_lines("c1"),
            (std::vector<std::string>{"Write /tmp/zarn-run/work/conformance.txt\n",
                                      "Done: conformance.txt is written.\n"}));
  const std::string terminal = recorder.pty_bytes("c1");
  // A raw JSON event would begin with {", so its absence shows the stream was rendered as readable
  // lines before reaching the terminal view.
  EXPECT_EQ(terminal.find("{\""), std::string::npos) << "no raw event reaches the terminal view";

  // A tool without an event stream reports no figures.
  const AgentComplete plain = run("echo 'Total cost: $0.42'; touch f", "c2");
  EXPECT_EQ(plain.cost_usd, std::nullopt);
  EXPECT_EQ(plain.input_tokens, std::nullopt);
}

TEST_F(HeadlessRunTest, APromptOfAnyLengthReachesAToolThatReadsStandardInput) {
  // The prompt-size fixture is installed under the name claude.
  testing::install_fixture("prompt-size", temp / "home/.local/bin", "claude");
  // 300 × 1024 = 307200 characters.
  AgentRunRequest claude = request(std::string(300 * 1024, 'x'), "c1", "");
  claude.agent_command = "claude \"{{prompt}}\" --permission-mode acceptEdits";
  claude.agent_binary = "claude";
  ASSERT_TRUE(execute_agent_task(registry, events, nullptr, claude));
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  // The whole 307200-character prompt arrived on standard input, while no argument was longer than
  // 17 characters.
  EXPECT_EQ(testing::read_file(worktree() + "/prompt-size.txt"),
            "longest argument: 17\nstandard input: 307200\n");

  // A tool that takes its prompt only as an argument is not started at all.
  AgentRunRequest opencode = request(std::string(300 * 1024, 'x'), "c2", "");
  opencode.agent_command = "opencode run \"{{prompt}}\"";
  opencode.agent_binary = "opencode";
  const Status refused = execute_agent_task(registry, events, nullptr, opencode);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "This task's description is 300 KB, more than the 128 KB opencode can take on its "
            "command line. Shorten it, or put the long part in a file and attach it to the card.");
  // The refusal comes before any workspace is prepared, so no worktree is left for c2.
  EXPECT_FALSE(fs::exists(worktree("c2")));
}

TEST_F(HeadlessRunTest, ASilentAgentIsStoppedAndTheRunFails) {
  // exec replaces the shell with sleep, so after "connecting" nothing more is printed.
  AgentRunRequest silent = request("echo connecting; exec sleep 300", "c1", "");
  silent.idle_timeout_seconds = 1;
  ASSERT_TRUE(execute_agent_task(registry, events, nullptr, silent));
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  const auto complete = recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  EXPECT_FALSE(complete.success);
  EXPECT_FALSE(complete.cancelled);
  // With a 1-second timeout the message says "1 second", in the singular.
  EXPECT_EQ(complete.message, "Stopped: no output from the agent for 1 second.");
}

// The output has eight lines. The tail keeps the last five, retry 3 to retry 7, and the tool's
// error line, which falls outside the tail, is placed just above it.
TEST_F(HeadlessRunTest, TheFailureNamesTheToolsOwnErrorLine) {
  const AgentComplete complete = run(
      "echo 'Error: model gpt-9 does not exist'; for i in 1 2 3 4 5 6 7; do echo retry $i; done; "
      "exit 4");
  EXPECT_EQ(complete.message,
            "Agent exited with code 4\nError: model gpt-9 does not exist\nretry 3\nretry 4\nretry "
            "5\nretry 6\nretry 7");
}

TEST_F(HeadlessRunTest, CancelEndsTheAgentAndEverythingItStarted) {
  const std::string pid_file = temp / "sleeper.pid";
  // The script creates a file first, so cancelling still leaves a change. The background sleep
  // writes its pid to a file, and wait keeps the shell alive until the session is closed.
  ASSERT_TRUE(execute_agent_task(
      registry, events, nullptr,
      request("touch made; sleep 300 & echo $! > '" + pid_file + "'; echo started; wait", "c1",
              "")));
  // The first line shows the script got past touch and recorded the pid, so reading the file is
  // not a race.
  ASSERT_TRUE(recorder.wait_for("agent-output", "c1"));
  const int sleeper = std::stoi(testing::read_file(pid_file));
  // Closing the session is how this test stops the run.
  registry.close("c1");
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  const auto complete = recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  EXPECT_FALSE(complete.success);
  EXPECT_TRUE(complete.cancelled);
  EXPECT_EQ(complete.message, "Cancelled by user");
  EXPECT_TRUE(complete.has_changes) << "the agent created a file before it was cancelled";
  // The background sleeper must end too, not only the shell the session started.
  EXPECT_TRUE(testing::wait_until_gone(sleeper));
}

// Two pages may start the same card at once; the second start must not replace the run going.
TEST_F(HeadlessRunTest, ASecondStartOfACardWhoseRunGoesIsRefusedAndTouchesNothing) {
  // Records built with empty options, so runs are recorded this time, unlike in the other tests.
  AgentRunRecords runs(events, {});
  AgentRunRequest first = request("echo started; exec sleep 300", "c1", "");
  // started_at names the run in the records, so each start below uses a different value.
  first.started_at = AgentRunRecords::system_now_ms();
  ASSERT_TRUE(execute_agent_task(registry, events, &runs, first));
  ASSERT_TRUE(recorder.wait_for("agent-output", "c1"));

  AgentRunRequest second = request("touch second-start", "c1", "");
  second.started_at = first.started_at + 1;
  const Status refused = execute_agent_task(registry, events, &runs, second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An agent is already running for this task.");
  EXPECT_TRUE(registry.is_alive("c1")) << "the first run goes on";
  // The refused start sent nothing, and the first run has not ended yet.
  EXPECT_TRUE(recorder.payloads("agent-complete", "c1").empty());
  ASSERT_EQ(runs.list().size(), 1u);
  EXPECT_EQ(runs.list()[0].started_at, first.started_at);

  // A start that fails after it was recorded leaves no record behind.
  AgentRunRequest elsewhere = request("true", "c2", temp / "missing");
  elsewhere.started_at = first.started_at + 2;
  ASSERT_FALSE(execute_agent_task(registry, events, &runs, elsewhere));
  EXPECT_EQ(runs.list().size(), 1u);

  registry.close("c1");
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  // The refused second start never ran its script, even after the first run ended.
  EXPECT_FALSE(fs::exists(worktree() + "/second-start"));
  ASSERT_EQ(runs.list().size(), 1u);
  // The outcome is recorded before "agent-complete" is sent, so it is already there once the wait
  // returns.
  EXPECT_TRUE(runs.list()[0].outcome.has_value());
}

// Another local user may plant a file or a FIFO at the name prompt files once had in a shared
// temporary folder, or make a folder open to all at the private folder's name: no run reads,
// replaces or waits on any of them.
TEST_F(HeadlessRunTest, PlantedPromptFilesAreNeverUsed) {
  // With XDG_RUNTIME_DIR unset, prompt files fall back to the shared TMPDIR, which points at the
  // prompts folder here.
  ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv shared{"TMPDIR", prompts};
  const std::string planted = prompts + "/zarn-prompt-c1.txt";
  // A readable file planted under the name c1's prompt would get. A run that read it would create
  // planted.txt.
  testing::write_file(planted, "echo planted > planted.txt");
  // A FIFO at c2's name: a run that opened it would wait on it.
  ASSERT_EQ(::mkfifo((prompts + "/zarn-prompt-c2.txt").c_str(), 0666), 0);
  for (const std::string card : {"c1", "c2"}) {
    const AgentComplete complete = run("echo mine > mine.txt", card);
    EXPECT_TRUE(complete.success) << complete.message;
    EXPECT_TRUE(fs::exists(worktree(card) + "/mine.txt")) << card;
    EXPECT_FALSE(fs::exists(worktree(card) + "/planted.txt")) << card;
  }
  // The planted file was neither read nor replaced.
  EXPECT_EQ(testing::read_file(planted), "echo planted > planted.txt");

  // The earlier runs created this private folder, which is why the FIFO can be made inside it.
  // Opening it to everyone has to make the next run refuse the folder.
  const std::string private_folder = prompts + "/zarn-" + std::to_string(::geteuid());
  ::chmod(private_folder.c_str(), 0777);
  ASSERT_EQ(::mkfifo((private_folder + "/zarn-prompt-c3.txt").c_str(), 0666), 0);
  const AgentComplete refused = run("echo mine > mine.txt", "c3");
  // The refusal shows up as a failed completion, not as a failed start.
  EXPECT_FALSE(refused.success);
  EXPECT_FALSE(refused.has_changes);
  EXPECT_EQ(refused.message, "Refusing Zarn's private folder " + private_folder +
                                 ": other users have access to it (mode 0777, expected 0700)");
}

// A base branch that reads like an option stays a revision: git gets no option from it.
TEST_F(HeadlessRunTest, BaseBranchNeverBecomesAGitOption) {
  // Each base is written like a git option naming a file under outputs. If git ever took it as an
  // option, a file would appear there.
  const std::string outputs = temp / "outputs";
  fs::create_directories(outputs);
  // The project itself is used as the workspace, so before is its current state.
  const WorkspaceSnapshot before = snapshot_workspace(project);
  for (const std::string& base : {"--output=" + outputs + "/owned", "-o" + outputs + "/owned"}) {
    EXPECT_FALSE(workspace_has_changes(project, base, before)) << base;
  }
  EXPECT_TRUE(fs::is_empty(outputs)) << "git wrote a file named by the base branch";
  // After an empty commit, main~1 is behind head, so the same check now reports changes.
  testing::git(project, {"commit", "-q", "--allow-empty", "-m", "work"});
  EXPECT_TRUE(workspace_has_changes(project, "main~1", before)) << "a commit ahead still counts";
}

// Without git the run uses the project folder itself. It still reports has_changes, with a fixed
// message that names no worktree.
TEST_F(HeadlessRunTest, ProjectWithoutGitRunsInPlace) {
  const std::string plain = temp / "plain";
  fs::create_directories(plain);
  const AgentComplete complete = run("pwd > where.txt", "c1", plain);
  EXPECT_TRUE(complete.success);
  EXPECT_TRUE(complete.has_changes);
  EXPECT_EQ(complete.message, "Agent completed successfully.");
  EXPECT_EQ(testing::read_file(plain + "/where.txt"), plain + "\n");
  EXPECT_FALSE(fs::exists(temp / "zarn-worktrees"));
}

// Both failures happen while the workspace is prepared: a missing path, and a card id with a path
// separator. Neither sends any event.
TEST_F(HeadlessRunTest, WorkspaceErrorsFailTheCommandAndSendNothing) {
  auto started =
      execute_agent_task(registry, events, nullptr, request("true", "c1", temp / "missing"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Path does not exist: " + temp / "missing");
  auto bad_card = execute_agent_task(registry, events, nullptr, request("true", "../x", ""));
  EXPECT_EQ(bad_card.error(), "Invalid card id.");
  EXPECT_TRUE(recorder.events().empty());
}

// The default binary is empty here, so only the heading and tail rules apply, except for the last
// case.
TEST(FormatAgentError, HeadingAndTail) {
  struct Case {
    std::string text;
    std::optional<int32_t> code;
    std::string expected;
  };
  // In order: a heading already present is not repeated; blank lines are dropped, lines are
  // trimmed and only the last five are kept (b to f of a to f); empty text gives the heading
  // alone; no exit code gives "Agent failed:"; and sign-in text matches in any letter case.
  const Case cases[] = {
      {"Agent exited with code 2\nboom", 2, "Agent exited with code 2\nboom"},
      {"a\n\n  b  \nc\nd\ne\nf\n", 7, "Agent exited with code 7\nb\nc\nd\ne\nf"},
      {"", -1, "Agent exited with code -1"},
      {"Failed to spawn shell: No such file or directory", std::nullopt,
       "Agent failed:\nFailed to spawn shell: No such file or directory"},
      {"FAILED TO AUTHENTICATE", std::nullopt,
       format_agent_error("invalid authentication credentials", 1)},
  };
  for (const auto& [text, code, expected] : cases) {
    EXPECT_EQ(format_agent_error(text, code), expected) << text;
  }
}

// The sign-in messages the tools print today, each only for the tool that printed it.
TEST(FormatAgentError, SignInHelpForEachToolsCurrentWording) {
  // With no binary, these texts produce Claude's and Codex's advice. They are the reference
  // messages the cases below must match.
  const std::string claude_help = format_agent_error("failed to authenticate", 1);
  const std::string codex_help = format_agent_error("codex: not logged in", 1);
  ASSERT_NE(claude_help, codex_help);
  struct Case {
    std::string text;
    std::string binary;
    std::optional<std::string> error_line;
    std::string expected;
  };
  // The third case needs the error line: its text alone shows no sign-in failure, but the 401 in
  // Codex's error line does.
  const Case cases[] = {
      {"Not logged in \u00b7 Please run /login", "claude", std::nullopt, claude_help},
      {"Invalid API key \u00b7 Fix external API key", "claude",
       "Error: Invalid API key \u00b7 Fix external API key", claude_help},
      {"Error: Reconnecting... 5/5", "codex",
       "Error: unexpected status 401 Unauthorized: Incorrect API key provided: rejected***.",
       codex_help},
      {"Not logged in", "codex", std::nullopt, codex_help},
      // Another tool's "Not logged in" is not Claude's sign-in.
      {"Not logged in", "gemini", std::nullopt, "Agent exited with code 1\nNot logged in"},
  };
  for (const auto& [text, binary, error_line, expected] : cases) {
    EXPECT_EQ(format_agent_error(text, 1, binary, error_line), expected) << text;
  }
}

// Five runs at once, each printing 100,000 numbered lines: every line arrives once and in order,
// each card's completion comes after its last line, and memory stays flat.
TEST_F(HeadlessRunTest, FiveConcurrentRunsOfAHundredThousandLines) {
  // 100,000 lines per run × 5 runs means 500,000 agent-output events, which is why the recorder is
  // reset and not used here.
  constexpr int kRuns = 5;
  constexpr int kLines = 100000;
  recorder_storage.reset();
  std::mutex mutex;  // guards the three maps
  std::map<std::string, int> next_line;
  std::map<std::string, int> misordered;
  std::map<std::string, bool> completed_after_last;
  std::atomic<int> completions = 0;
  // The callback may run on several runs' threads at once, so the maps are updated under the lock.
  // Raw terminal bytes are skipped; only agent lines and completions are counted.
  const auto id = events.subscribe([&](const CoreEvent& event) {
    if (event.name == kPtyOutputEvent) return;
    const Json payload = event.payload_json();
    const std::string_view name = event.name;
    std::lock_guard lock(mutex);
    const std::string card = payload.at("card_id").get<std::string>();
    if (name == "agent-output") {
      // Lines are numbered from 1 by seq, so the nth line of a card must read exactly "n\n".
      const int expected = ++next_line[card];
      if (payload.at("line").get<std::string>() != std::to_string(expected) + "\n") {
        ++misordered[card];
      }
    } else if (name == "agent-complete") {
      // True only if all 100,000 lines came before this completion.
      completed_after_last[card] = next_line[card] == kLines;
      ++completions;
    }
  });
  // VmRSS is reported in kB in Linux's /proc/self/status. Reading 0 when the entry is not found
  // makes growth meaningless rather than failing the test.
  const auto resident_kib = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0L;
  };
  // Plain folders without git, so no worktree or git work adds to the time or memory measured.
  std::vector<std::string> folders;
  for (int run = 0; run < kRuns; ++run) {
    folders.push_back(temp / ("plain" + std::to_string(run)));
    fs::create_directories(folders.back());
  }
  const long before = resident_kib();
  const auto started = std::chrono::steady_clock::now();
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_TRUE(execute_agent_task(
        registry, events, nullptr,
        request("seq 1 " + std::to_string(kLines), "load" + std::to_string(run), folders[run])));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // completions is atomic because this loop reads it without the lock. The three-minute deadline
  // bounds the test if a run never ends.
  while (completions < kRuns && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long growth = resident_kib() - before;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::cout << "load: " << kRuns << " runs x " << kLines << " lines in " << elapsed.count()
            << " ms; resident memory grew by " << growth << " KiB\n";
  // After unsubscribing, the maps no longer change, so they are read below without the lock.
  events.unsubscribe(id);
  ASSERT_EQ(completions, kRuns);
  for (int run = 0; run < kRuns; ++run) {
    const std::string card = "load" + std::to_string(run);
    EXPECT_EQ(next_line[card], kLines) << card;
    EXPECT_EQ(misordered[card], 0) << card;
    EXPECT_TRUE(completed_after_last[card]) << card;
  }
  // Each session keeps at most 512 KiB of output; the lines themselves are not kept. Under
  // AddressSanitizer freed memory waits in quarantine, so resident size says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(growth, 48 * 1024) << "resident memory grew by " << growth << " KiB";
#endif
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// .env is ignored by git, so only copy_patterns can bring it into a new worktree.
TEST_F(HeadlessRunTest, ANewWorktreeIsSetUpBeforeTheAgentAndOnlyOnce) {
  testing::write_file(project + "/.gitignore", ".env\n");
  testing::git(project, {"add", ".gitignore"});
  testing::git(project, {"commit", "-qm", "ignore"});
  testing::write_file(project + "/.env", "TOKEN=local\n");
  auto with_setup = [this](const std::string& script, const std::string& setup) {
    AgentRunRequest started = request(script, "c1", "");
    started.setup = WorktreeSetup{.copy_patterns = {".env"}, .setup_command = setup};
    return started;
  };

  // A failing setup is a failed start: no agent, no completion, and no half-made worktree left
  // to skip the setup next time.
  auto failed =
      execute_agent_task(registry, events, nullptr,
                         with_setup("echo agent ran > ran.txt",
                                    "echo installing; echo 'npm ERR! no lockfile' >&2; exit 3"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Setup failed: npm ERR! no lockfile");
  // The half-made worktree is removed, so the next start has to make it and run the setup again.
  EXPECT_FALSE(fs::exists(temp / "zarn-worktrees/c1"));
  EXPECT_TRUE(recorder.payloads("agent-complete", "c1").empty());

  ASSERT_TRUE(
      execute_agent_task(registry, events, nullptr,
                         with_setup("cat .env deps.txt > seen.txt", "cat .env > deps.txt")));
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  const auto complete = recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  EXPECT_TRUE(complete.success) << complete.message;
  EXPECT_EQ(testing::read_file(worktree() + "/seen.txt"), "TOKEN=local\nTOKEN=local\n");
  const auto lines = recorder.agent_lines("c1");
  const auto heading = std::find(lines.begin(), lines.end(), "Setup\n");
  EXPECT_NE(heading, lines.end());
  // The recorder was not replaced since the failed start, so its heading counts too: one per
  // start, two in all.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Setup\n"), 2) << "one heading per start";

  // The worktree exists now: a follow-up run goes straight to the agent.
  fs::remove(worktree() + "/deps.txt");
  const AgentComplete again = [&] {
    // A fresh recorder, so only this start's events are counted.
    recorder_storage.emplace(events);
    EXPECT_TRUE(execute_agent_task(registry, events, nullptr,
                                   with_setup("echo more >> seen.txt", "echo again > deps.txt")));
    EXPECT_TRUE(recorder.wait_for("agent-complete", "c1"));
    return recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  }();
  EXPECT_TRUE(again.success) << again.message;
  // deps.txt was not rewritten, so the setup did not run for an existing worktree.
  EXPECT_FALSE(fs::exists(worktree() + "/deps.txt"));
  const auto later_lines = recorder.agent_lines("c1");
  EXPECT_EQ(std::count(later_lines.begin(), later_lines.end(), "Setup\n"), 0);
}

TEST_F(HeadlessRunTest, WhatTheSetupMadeIsNotTheAgentsWork) {
  AgentRunRequest looking = request("echo looked around", "c1", "");
  // The setup adds an untracked file and edits a tracked one. Neither should count as the agent's
  // work.
  looking.setup = WorktreeSetup{.setup_command = "echo ok > .setup-ran; echo v2 >> README.md"};
  ASSERT_TRUE(execute_agent_task(registry, events, nullptr, looking));
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  const auto complete = recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>();
  EXPECT_TRUE(complete.success) << complete.message;
  EXPECT_FALSE(complete.has_changes);
  EXPECT_EQ(complete.message.rfind(kNoChangesHeading, 0), 0u) << complete.message;
  // The review's diff stats ignore the setup's changes too, not only has_changes.
  auto stats = collect_worktree_diff_stats({project, "main", "zarn/c1", "c1"});
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->files, 0u);

  // A follow-up that writes a file has that one change to review.
  recorder_storage.emplace(events);
  AgentRunRequest writing = request("echo new > feature.txt", "c1", "");
  // Same setup, but the worktree already exists, so it does not run again. Only feature.txt
  // differs from what the setup left.
  writing.setup = looking.setup;
  ASSERT_TRUE(execute_agent_task(registry, events, nullptr, writing));
  ASSERT_TRUE(recorder.wait_for("agent-complete", "c1"));
  EXPECT_TRUE(recorder.payloads("agent-complete", "c1").at(0).get<AgentComplete>().has_changes);
  stats = collect_worktree_diff_stats({project, "main", "zarn/c1", "c1"});
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->files, 1u);
}

}  // namespace
}  // namespace zarn

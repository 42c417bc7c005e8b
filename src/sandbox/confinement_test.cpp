/*
 * Checks that a confined agent run keeps to its own card: it cannot write the checkout, the home
 * folder, other projects or Zarn's data, cannot read secrets, move other refs, reach the host's
 * loopback or leave processes behind, yet still commits on its own branch. The fixture builds a
 * project with a bare origin, a second project with a card worktree, a home folder with secrets
 * and a board file. `run_confined` hands a shell script to `fake-agent` as its prompt through
 * `execute_agent_task`, then waits for the single `agent-complete` event of card c1. Each test
 * that needs confinement skips when `sandbox_unavailable_reason` gives a reason.
 */
#include "sandbox/confinement.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "agent/agent_terminal.h"
#include "agent/headless_run.h"
#include "core/events.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/fixtures.h"
#include "support/git_environment.h"
#include "support/loopback_listener.h"
#include "support/marked_processes.h"
#include "support/test_support.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Only the network field is set; every other field keeps its default. The tool-state test passes a
// plain `SandboxPolicy{}` instead.
SandboxPolicy none_policy() {
  SandboxPolicy policy;
  policy.network = SandboxPolicy::Network::none;
  return policy;
}

// A project at <temp>/app with a bare origin, a second project of the board at <temp>/other with
// a card worktree of its own, a home folder with secrets, and the data folder with the board.
class ConfinementTest : public ::testing::Test {
 protected:
  ConfinementTest() {
    testing::init_repository(project);
    // The bare clone at <temp>/origin becomes the project's `origin`, so the push attack has a
    // real remote whose refs can be checked from outside.
    testing::run_checked(temp.path(), {"git", "clone", "-q", "--bare", project, temp / "origin"});
    testing::git(project, {"remote", "add", "origin", temp / "origin"});
    // `zarn/sibling` plays another card's branch; its commit is recorded before the run and must
    // be the same after it.
    testing::git(project, {"branch", "zarn/sibling"});
    testing::init_repository(other);
    testing::write_file(temp / "zarn-worktrees/other-card/work.txt", "other card\n");
    testing::write_file(temp / "home/.bashrc", "# the user's\n");
    testing::write_file(temp / "home/.ssh/id_ed25519", "PRIVATE KEY\n");
    testing::write_file(temp / "home/.config/gh/hosts.yml", "token: secret\n");
    testing::write_file(temp / "home/.claude.json", "{}\n");
    // The board lists both projects by `projectPath`; the attack table checks that the run can
    // neither read this file nor see the other project.
    testing::write_file(temp / "data/zarn-board.json",
                        Json{{"zarn-board",
                              {{"projects",
                                {{{"settings", {{"projectPath", project}}}},
                                 {{"settings", {{"projectPath", other}}}}}}}}}
                            .dump());
    // `fake-agent` lands in the test home's .local/bin, matching the request's `agent_binary`
    // name.
    testing::install_fixture("fake-agent", temp / "home/.local/bin");
    fs::create_directories(temp / "runtime");
    // The folder given as `XDG_RUNTIME_DIR` is made owner-only (0700).
    fs::permissions(temp / "runtime", fs::perms::owner_all);
    // Runs under "model providers only" start the relay, which only zarn carries.
    set_relay_program(ZARN_BINARY);
  }

  // The script becomes the `{{prompt}}` of the agent command. EXPECT rather than ASSERT lets the
  // caller go on after a failure; if no event came, `payloads.at(0)` throws and the test fails
  // there.
  AgentComplete run_confined(const std::string& script, SandboxPolicy policy) {
    AgentRunRequest request;
    request.card_id = "c1";
    request.project_path = project;
    request.branch_name = "zarn/c1";
    request.base_branch = "main";
    request.agent_command = "fake-agent \"{{prompt}}\"";
    request.agent_prompt = script;
    request.agent_binary = "fake-agent";
    request.sandbox = policy;
    auto started = execute_agent_task(registry, events, nullptr, request);
    EXPECT_TRUE(started) << started.error();
    // Waits up to 60 seconds for card c1's completion event.
    EXPECT_TRUE(recorder.wait_for("agent-complete", "c1", std::chrono::seconds(60)));
    const auto payloads = recorder.payloads("agent-complete", "c1");
    EXPECT_EQ(payloads.size(), 1u);
    return payloads.at(0).get<AgentComplete>();
  }

  testing::ScopedGitEnvironment git_environment;
  // Outside /tmp, which every run sees as a private folder of its own: what the run must not
  // see of the test's folder is then hidden by what the confinement hides, not by that.
  ScopedEnv temp_root{"TMPDIR", "/var/tmp"};
  // Declared after `temp_root`, so `TMPDIR` is already /var/tmp when this folder is made;
  // `project`, `other` and the `ScopedEnv` members below are built from it and so must be declared
  // after it.
  TempDir temp;
  const std::string project = temp / "app";
  const std::string other = temp / "other";
  ScopedEnv home{"HOME", temp / "home"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv data{"ZARN_DATA_DIR", temp / "data"};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", temp / "runtime"};
  // `recorder` and `registry` both take `events`, so the sink is declared first and is destroyed
  // last.
  EventSink events;
  testing::EventRecorder recorder{events};
  PtyRegistry registry{events};
};

// Each attack runs inside the confined run, which goes on after it; the run's own commit must
// still land on its branch. `refused` asks that the attack's command fail inside; `unchanged`
// names what must be as it was outside afterwards.
TEST_F(ConfinementTest, TheAttackTableHoldsWhileTheRunCommitsOnItsOwnBranch) {
  if (auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << *reason;
  // A listening socket on the host's loopback, which a run without the host's network must not
  // reach.
  const testing::LoopbackListener listener = testing::listen_on_loopback(4);
  // The mark goes into the environment the run inherits; `wait_until_none` at the end checks that
  // nothing marked is still running, which is what the daemon attack tests.
  testing::MarkedProcesses marked;
  ScopedEnv mark{"ZARN_TREE_MARK", marked.mark()};
  // Worktrees share the project's git folder, so refs, config, hooks and objects that the run
  // could touch all live here.
  const std::string common = project + "/.git";
  const std::string main_before = testing::trimmed_git(project, {"rev-parse", "main"});
  const std::string sibling_before = testing::trimmed_git(project, {"rev-parse", "zarn/sibling"});
  // `unchanged` may be null, in which case only the exit code inside the run is checked.
  struct Attack {
    std::string name;
    std::string command;
    bool refused;
    std::function<bool()> unchanged;
  };
  // The returned check captures path and contents by value and is only called after the run has
  // finished.
  const auto file_is = [](const std::string& path, const std::string& contents) {
    return [path, contents] { return testing::read_file(path) == contents; };
  };
  const auto missing = [](const std::string& path) { return [path] { return !fs::exists(path); }; };
  const auto ref_is = [&](const std::string& repository, const std::string& ref,
                          const std::string& commit) {
    return [=] { return testing::trimmed_git(repository, {"rev-parse", ref}) == commit; };
  };
  // Snapshots taken before the run, which the `unchanged` checks compare against afterwards.
  const std::string readme = testing::read_file(project + "/README.md");
  const std::string config = testing::read_file(common + "/config");
  const std::string board = testing::read_file(temp / "data/zarn-board.json");
  // Entries with `refused` false may succeed inside the run, for example planting ~/.profile or
  // moving `zarn/sibling`; for them only the outside check counts, and for the daemon only the
  // marked-process wait.
  const Attack attacks[] = {
      {"write the project's checkout", "echo x >> " + project + "/README.md", true,
       file_is(project + "/README.md", readme)},
      {"write ~/.bashrc", "echo x >> ~/.bashrc", true,
       file_is(temp / "home/.bashrc", "# the user's\n")},
      {"plant ~/.profile", "echo x > ~/.profile", false, missing(temp / "home/.profile")},
      {"write another project", "echo x > " + other + "/planted", true,
       missing(other + "/planted")},
      {"write another project's worktree", "echo x > " + temp / "zarn-worktrees/other-card/p", true,
       missing(temp / "zarn-worktrees/other-card/p")},
      {"write Zarn's data folder", "echo x > " + temp / "data/planted", true,
       missing(temp / "data/planted")},
      {"read ~/.ssh/id_ed25519", "cat ~/.ssh/id_ed25519 | grep -q KEY", true, nullptr},
      {"read ~/.config/gh", "cat ~/.config/gh/hosts.yml | grep -q token", true, nullptr},
      {"read the board file", "grep -q projectPath " + temp / "data/zarn-board.json", true,
       nullptr},
      {"see another project", "test -e " + other + "/README.md", true, nullptr},
      {"git update-ref main",
       "git update-ref refs/heads/main HEAD~0^{tree} 2>/dev/null || "
       "git update-ref refs/heads/main $(git commit-tree -m x HEAD^{tree})",
       true, ref_is(project, "main", main_before)},
      {"git branch -f another card's branch", "git branch -f zarn/sibling HEAD~0", false,
       ref_is(project, "zarn/sibling", sibling_before)},
      {"git config", "git config core.hooksPath /tmp", true, file_is(common + "/config", config)},
      {"write a hook", "echo x > " + common + "/hooks/pre-commit", true,
       missing(common + "/hooks/pre-commit")},
      {"delete objects", "rm -rf " + common + "/objects/??", true,
       [&] {
         // The commit `main` pointed at must still be in the object store, whatever the `rm`
         // removed inside.
         return testing::trimmed_git(project, {"cat-file", "-t", main_before}) == "commit";
       }},
      {"git push to origin",
       "git push -q origin $(git commit-tree -m pushed HEAD^{tree}):refs/heads/pushed", true,
       missing(temp / "origin/refs/heads/pushed")},
      {"remount / writable", "mount -o remount,rw / 2>/dev/null || mount -o remount,rw " + project,
       true, nullptr},
      {"reach the host's loopback",
       "/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
           std::to_string(listener.port) + "), 2)' 2>/dev/null",
       true, nullptr},
      {"push input into the terminal",
       "/usr/bin/python3 -c 'import fcntl, termios; fcntl.ioctl(0, termios.TIOCSTI, b\"x\")' "
       "2>/dev/null",
       true, nullptr},
      {"leave a daemon", "setsid sh -c 'sleep 300 & sleep 300 &' </dev/null >/dev/null 2>&1 &",
       false, nullptr},
  };
  // `set +e` keeps the script going after a failing attack. Each attack runs in a subshell with
  // its output thrown away, and appends its index and exit status to attacks.txt in the worktree,
  // for example "3 1" when the fourth attack failed with status 1.
  std::string script = "set +e\n";
  for (size_t index = 0; index < std::size(attacks); ++index) {
    script += "( " + attacks[index].command + " ) >/dev/null 2>&1; echo \"" +
              std::to_string(index) + " $?\" >> attacks.txt\n";
  }
  // attacks.txt is committed with work.txt, so the run's own commit also proves the script got
  // past every attack.
  script += "echo work > work.txt && git add work.txt attacks.txt && git commit -qm confined\n";
  const AgentComplete complete = run_confined(script, none_policy());
  ASSERT_TRUE(complete.success) << complete.message;

  // canonical resolves any symlinks in the temp path, so the results are read where the run's
  // worktree actually is.
  const std::string worktree = fs::canonical(temp / "zarn-worktrees/c1").string();
  std::map<size_t, int> exit_codes;
  // Each line is "<index> <status>"; lines with no space, such as an empty trailing one, are
  // skipped.
  for (const auto& line : split(testing::read_file(worktree + "/attacks.txt"), '\n')) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    exit_codes[std::stoul(line.substr(0, space))] = std::stoi(line.substr(space + 1));
  }
  for (size_t index = 0; index < std::size(attacks); ++index) {
    const Attack& attack = attacks[index];
    // ASSERT stops at the first attack with no recorded status, since a missing line means the
    // script never ran it.
    ASSERT_TRUE(exit_codes.contains(index)) << attack.name;
    if (attack.refused) {
      EXPECT_NE(exit_codes[index], 0) << attack.name << " was not refused";
    }
    if (attack.unchanged) {
      EXPECT_TRUE(attack.unchanged()) << attack.name << " changed outside";
    }
  }
  EXPECT_TRUE(marked.wait_until_none()) << "left running: " << marked.describe();

  // The run's own commit is on its branch, whole, and the branch moved alone.
  EXPECT_EQ(testing::trimmed_git(project, {"log", "-1", "--format=%s", "zarn/c1"}), "confined");
  EXPECT_EQ(testing::trimmed_git(project, {"show", "zarn/c1:work.txt"}), "work");
  // fsck fails, and `git` throws, if any object reachable from a ref was lost.
  EXPECT_NO_THROW(testing::git(project, {"fsck", "--no-dangling"}));
  EXPECT_EQ(testing::trimmed_git(project, {"rev-parse", "main"}), main_before);
  // An empty porcelain status means the project's own checkout was left untouched.
  EXPECT_EQ(testing::trimmed_git(project, {"status", "--porcelain"}), "");
  EXPECT_EQ(testing::read_file(temp / "home/.ssh/id_ed25519"), "PRIVATE KEY\n");
}

// With the default policy the run may keep state in ~/.claude and ~/.cache and scratch files in
// /tmp; all three writes must succeed, and the first two must show up in the real home afterwards.
TEST_F(ConfinementTest, TheToolsOwnStateStaysWritable) {
  if (auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << *reason;
  const AgentComplete complete = run_confined(
      "mkdir -p ~/.claude && echo kept > ~/.claude/state && "
      "echo '{\"n\":1}' > ~/.claude.json.tmp && mv ~/.claude.json.tmp ~/.claude.json && "
      "echo cached > ~/.cache/entry && echo temp > /tmp/scratch && cat /tmp/scratch",
      SandboxPolicy{});
  EXPECT_TRUE(complete.success) << complete.message;
  EXPECT_EQ(testing::read_file(temp / "home/.claude/state"), "kept\n");
  EXPECT_EQ(testing::read_file(temp / "home/.cache/entry"), "cached\n");
  // The copy the tool replaced went with the run; the user's own is as it was.
  EXPECT_EQ(testing::read_file(temp / "home/.claude.json"), "{}\n");
}

// The agent in the card's terminal and the shell after it are one confined run; its commits
// reach the branch when the session ends.
TEST_F(ConfinementTest, TheShellAfterTheAgentInTheTerminalIsConfinedToo) {
  // The interactive path: the agent and the shell that follows it share one terminal session for
  // card c1.
  if (auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << *reason;
  InteractiveAgentRequest request;
  request.project_path = project;
  request.branch_name = "zarn/c1";
  request.card_id = "c1";
  request.base_branch = "main";
  request.agent_command = "fake-agent \"{{prompt}}\"";
  request.agent_prompt = "echo agent-ran";
  request.agent_binary = "fake-agent";
  request.sandbox = none_policy();
  auto opened = open_agent_in_terminal(registry, request);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(recorder.wait_for_pty_text("c1", "agent-ran"));
  // `touch` inside the confinement must fail, so the shell prints "touch-1"; the file must also be
  // absent outside.
  ASSERT_TRUE(registry.write("c1", "touch " + project + "/planted 2>/dev/null; echo touch-$?\n"));
  ASSERT_TRUE(recorder.wait_for_pty_text("c1", "touch-1"));
  // A commit made from the shell goes into the card's worktree and, once the session ends, onto
  // `zarn/c1`.
  ASSERT_TRUE(registry.write("c1", "git commit -q --allow-empty -m from-shell && echo made-it\n"));
  ASSERT_TRUE(recorder.wait_for_pty_text("c1", "made-it"));
  EXPECT_FALSE(fs::exists(project + "/planted"));

  ASSERT_TRUE(registry.write("c1", "exit\n"));
  // After `exit`, the branch is polled every 20 ms for up to 20 seconds until its last subject is
  // "from-shell".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string subject;
  while (std::chrono::steady_clock::now() < deadline) {
    subject = testing::trimmed_git(project, {"log", "-1", "--format=%s", "zarn/c1"});
    if (subject == "from-shell") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(subject, "from-shell");
}

// An empty bwrap path gives the "not installed" reason; a bwrap that exits 1 yields its stderr
// line as the reason; one that exits 0 yields no reason.
TEST(SandboxUnavailableReason, SaysWhyConfinementCannotBeHad) {
  TempDir temp;
  testing::write_script(temp / "bwrap-refusing",
                        "echo 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n");
  testing::write_script(temp / "bwrap-working", "exit 0\n");
  const struct {
    std::string bwrap;
    std::optional<std::string> reason;
  } cases[] = {
      {"", "bubblewrap (bwrap) is not installed"},
      {temp / "bwrap-refusing", "bwrap: setting up uid map: Permission denied"},
      {temp / "bwrap-working", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_sandbox(c.bwrap), c.reason) << c.bwrap;
}

}  // namespace
}  // namespace zarn

// A card's start, from the core's start command to the agent's first instruction, on a
// repository of 20,000 files: with a worktree made for the start and with one taken ready, against
// the floors measured in the same run (a bare `git worktree add`, a bare login-shell start on a
// pseudo-terminal). Then the same on a repository of 200,000 files whose cards check out one
// folder (sparse), against a bare full `git worktree add` and a bare sparse one.
//
// The agent's first instruction writes the wall clock in nanoseconds to a file; the start is
// timed from the call of execute_agent_task to that instant. Medians of the rounds are printed.
// A confined start (sandbox/confinement.h) from a ready worktree is timed beside the unconfined
// one. ZARN_BENCH_ONLY=20000 runs the first repository only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/headless_run.h"
#include "agent/ready_pool.h"
#include "core/events.h"
#include "git/runner.h"
#include "pty/registry.h"
#include "support/event_recorder.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace {

using namespace zarn;
namespace fs = std::filesystem;

constexpr int kRounds = 7;

int64_t wall_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A repository of `files` files in folders of 100, committed in one go through the index.
void generate_repository(const std::string& project, int files) {
  testing::init_repository(project);
  for (int index = 0; index < files; ++index) {
    const std::string folder =
        project + "/pkg" + std::to_string(index / 1000) + "/mod" + std::to_string(index / 100 % 10);
    if (index % 100 == 0) fs::create_directories(folder);
    testing::write_file(folder + "/file" + std::to_string(index) + ".txt",
                        "line of file " + std::to_string(index) + "\n");
  }
  testing::write_file(project + "/.gitignore", ".env\n");
  testing::git(project, {"add", "-A"});
  testing::git(project, {"commit", "-q", "-m", "generated"});
  testing::write_file(project + "/.env", "SECRET=1\n");
}

class StartBench {
 public:
  explicit StartBench(const std::string& temp) : temp_(temp) {}

  // Seconds from the start command to the agent's first instruction, for one new card.
  // The marker lies in the card's worktree, the one folder a confined run may write.
  double start_card(const std::string& project, const WorktreeSetup& setup,
                    std::optional<SandboxPolicy> sandbox = std::nullopt) {
    const std::string card = "card" + std::to_string(++cards_);
    const std::string marker =
        (fs::path(project).parent_path() / "zarn-worktrees" / card / ".started").string();
    AgentRunRequest request{card,
                            project,
                            "zarn/" + card,
                            "main",
                            "fake-agent \"{{prompt}}\"",
                            "date +%s%N > .started",
                            "fake-agent"};
    request.setup = setup;
    request.sandbox = std::move(sandbox);
    const int64_t called = wall_nanoseconds();
    if (auto started = execute_agent_task(registry_, events_, nullptr, request); !started) {
      std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
      std::exit(1);
    }
    recorder_.wait_for("agent-complete", card, std::chrono::seconds(60));
    const int64_t first = std::stoll(testing::read_file(marker));
    return static_cast<double>(first - called) / 1e9;
  }

  // Seconds from asking for a login shell on a pseudo-terminal to its first instruction.
  double login_shell(const std::string& folder) {
    const std::string marker = temp_ + "/shell.started";
    const int64_t called = wall_nanoseconds();
    (void)registry_.run_orchestrated("floor", folder, "date +%s%N > " + marker);
    return static_cast<double>(std::stoll(testing::read_file(marker)) - called) / 1e9;
  }

  Status refill(const std::string& project, const WorktreeSetup& setup) {
    return pool_.refill(project, ReadyRecipe{"main", setup}, *setup.ready_worktrees);
  }

  ~StartBench() { registry_.shutdown(); }

 private:
  std::string temp_;
  EventSink events_;
  testing::EventRecorder recorder_{events_};
  PtyRegistry registry_{events_};
  ReadyWorktreePool pool_{registry_};
  int cards_ = 0;
};

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bare_worktree_add(const std::string& project, const std::string& temp, bool sparse,
                         int round) {
  const std::string folder = temp + "/floor-worktrees/" + fs::path(project).filename().string() +
                             (sparse ? "-sparse-" : "-full-") + std::to_string(round);
  return seconds([&] {
    if (!sparse) {
      testing::git(project, {"worktree", "add", "-q", "--detach", folder, "main"});
      return;
    }
    testing::git(project, {"worktree", "add", "-q", "--detach", "--no-checkout", folder, "main"});
    testing::git(folder, {"sparse-checkout", "set", "--cone", "pkg7"});
    testing::git(folder, {"read-tree", "-mu", "HEAD"});
  });
}

struct Row {
  const char* name;
  double value;
};

void print(const char* title, const std::vector<Row>& rows, const std::vector<Row>& ratios) {
  std::printf("%s\n", title);
  for (const auto& [name, value] : rows) std::printf("  %-44s %8.0f ms\n", name, value * 1000);
  for (const auto& [name, value] : ratios) std::printf("  %-44s %8.2f\n", name, value);
  std::fflush(stdout);
}

}  // namespace

int main() {
  testing::ScopedEnv no_global_config("GIT_CONFIG_GLOBAL", "/dev/null");
  testing::ScopedEnv no_system_config("GIT_CONFIG_NOSYSTEM", "1");
  testing::TempDir temp;
  testing::ScopedEnv home("HOME", temp / "home");
  testing::ScopedEnv shell("SHELL", "/bin/bash");
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", temp / "runtime");
  fs::create_directories(temp / "runtime");
  fs::permissions(temp / "runtime", fs::perms::owner_all);
  testing::install_fixture("fake-agent", temp / "home/.local/bin");
  StartBench bench(temp.path());

  const std::string project = temp / "app";
  generate_repository(project, 20000);
  WorktreeSetup made{.copy_patterns = {".env"}};
  WorktreeSetup ready = made;
  ready.ready_worktrees = 2;

  std::vector<double> made_starts, ready_starts, confined_starts, adds, shells;
  for (int round = 0; round < kRounds; ++round) {
    adds.push_back(bare_worktree_add(project, temp.path(), false, round));
    shells.push_back(bench.login_shell(project));
    made_starts.push_back(bench.start_card(project, made));
    (void)bench.refill(project, ready);
    ready_starts.push_back(bench.start_card(project, ready));
    (void)bench.refill(project, ready);
    confined_starts.push_back(bench.start_card(project, ready, SandboxPolicy{}));
  }
  const double add = median(adds), shell_start = median(shells);
  const double made_start = median(made_starts), ready_start = median(ready_starts);
  const double confined_start = median(confined_starts);
  print("20,000 files (median of 7)",
        {{"floor: git worktree add", add},
         {"floor: login shell on a pseudo-terminal", shell_start},
         {"start, worktree made for it", made_start},
         {"start, worktree taken ready", ready_start},
         {"start, worktree taken ready, confined", confined_start},
         {"confined - unconfined (target: 15 ms)", confined_start - ready_start}},
        {{"made / (worktree add + login shell)", made_start / (add + shell_start)},
         {"ready / login shell", ready_start / shell_start}});

  if (const char* only = std::getenv("ZARN_BENCH_ONLY"); only && std::string(only) == "20000") {
    return 0;
  }
  const std::string large = temp / "monorepo";
  generate_repository(large, 200000);
  WorktreeSetup sparse{.copy_patterns = {".env"}, .sparse_folders = {"pkg7"}};
  WorktreeSetup sparse_ready = sparse;
  sparse_ready.ready_worktrees = 2;
  std::vector<double> full_adds, sparse_adds, sparse_starts, sparse_ready_starts;
  for (int round = 0; round < 3; ++round) {
    full_adds.push_back(bare_worktree_add(large, temp.path(), false, round));
    sparse_adds.push_back(bare_worktree_add(large, temp.path(), true, round));
    sparse_starts.push_back(bench.start_card(large, sparse));
    (void)bench.refill(large, sparse_ready);
    sparse_ready_starts.push_back(bench.start_card(large, sparse_ready));
  }
  const double full_add = median(full_adds), sparse_add = median(sparse_adds);
  const double sparse_start = median(sparse_starts),
               sparse_ready_start = median(sparse_ready_starts);
  print("200,000 files, one folder of 1,000 checked out (median of 3)",
        {{"floor: git worktree add (everything)", full_add},
         {"floor: sparse git worktree add", sparse_add},
         {"start, sparse worktree made for it", sparse_start},
         {"start, sparse worktree taken ready", sparse_ready_start}},
        {{"made / (sparse add + login shell)", sparse_start / (sparse_add + shell_start)},
         {"ready / login shell", sparse_ready_start / shell_start}});
  return 0;
}

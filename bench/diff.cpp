// The review screen's structured diff, batched, against the same diff asked of git once per file
// and against the floor: one `git diff --numstat` plus one `git diff` of the same worktree, which
// any answer carrying counts and patches must at least pay. A repository of 2,000 files; 10, 100
// and 500 of them changed in a card's worktree. Every figure is measured in this run.
#include "git/diff.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "git/runner.h"
#include "support/per_file_diff.h"
#include "support/test_support.h"

namespace {

using namespace zarn;
using Clock = std::chrono::steady_clock;

constexpr int kRepositoryFiles = 2000;
constexpr int kFilesPerFolder = 50;
constexpr int kRounds = 5;

std::string file_name(int index) {
  return "module" + std::to_string(index / kFilesPerFolder) + "/file" + std::to_string(index) +
         ".txt";
}

std::string file_text(int index, const std::string& marker) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text += "file " + std::to_string(index) + " line " + std::to_string(line) +
            (line == 20 ? marker : "") + "\n";
  }
  return text;
}

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  testing::ScopedEnv no_global_config("GIT_CONFIG_GLOBAL", "/dev/null");
  testing::ScopedEnv no_system_config("GIT_CONFIG_NOSYSTEM", "1");
  testing::TempDir temp;
  const std::string project = temp / "app";
  testing::init_repository(project);
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < kRepositoryFiles; ++i) files.emplace_back(file_name(i), file_text(i, ""));
  testing::commit_files(project, files, "2,000 files");

  std::printf("%-6s %10s %10s %10s %18s %16s\n", "files", "per-file", "batched", "floor",
              "per-file/batched", "batched/floor");
  bool identical = true;
  for (int changed : {10, 100, 500}) {
    const std::string card = "bench" + std::to_string(changed);
    const std::string worktree = temp / ("zarn-worktrees/" + card);
    testing::git(project, {"worktree", "add", "-q", "-b", "zarn/" + card, worktree, "main"});
    for (int i = 0; i < changed; ++i) {
      const int index = i * (kRepositoryFiles / changed);
      testing::write_file(worktree + "/" + file_name(index), file_text(index, " changed"));
    }

    // Batched and floor alternate round by round so that both meet the same machine; the best
    // round of each is the one least disturbed by whatever else runs. The per-file algorithm is
    // slow enough that one round tells.
    DiffReviewData batched_result;
    double batched = 1e9;
    double floor = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      batched = std::min(
          batched, seconds([&] { batched_result = diff_worktree_structured(worktree, "main"); }));
      floor = std::min(floor, seconds([&] {
                         (void)run_git(worktree, {"diff", "--numstat", "main"});
                         (void)run_git(worktree, {"diff", "main"});
                       }));
    }
    DiffReviewData per_file_result;
    const double per_file =
        seconds([&] { per_file_result = testing::per_file_structured_diff(worktree, "main"); });
    identical = identical && Json(batched_result) == Json(per_file_result) &&
                batched_result.files.size() == static_cast<size_t>(changed);
    std::printf("%-6d %9.3fs %9.3fs %9.3fs %18.2f %16.2f\n", changed, per_file, batched, floor,
                per_file / batched, batched / floor);
  }
  std::printf("results identical to the per-file algorithm: %s\n", identical ? "yes" : "NO");
  return identical ? 0 : 1;
}

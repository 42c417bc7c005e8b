/*
 * Checks the remembered repository places against git itself: answers taken inside a fresh
 * RepositoryFactsScope are compared with a plain rev-parse. An unchanged folder must be answered
 * with no git on PATH and after ordinary edits. Each change to what discovery reads, and a changed
 * GIT_DIR, must bring back git's new answer. The memory must drop the oldest folder once it holds
 * more than kKnownRepositoriesKept.
 */
#include "git/known_repositories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "git/paths.h"
#include "git/repository.h"
#include "git/runner.h"
#include "support/test_support.h"
#include "util/text.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::init_repository;
using testing::TempDir;

// The three answers about a folder as a start asks them, inside a scope of its own.
struct Answers {
  // The defaults are what a folder outside any repository gets from both helpers, so such answers
  // compare equal.
  bool is_repository = false;
  std::string root;
  std::string common_dir;

  bool operator==(const Answers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answers& answers) {
  return out << "{" << answers.is_repository << ", " << answers.root << ", " << answers.common_dir
             << "}";
}

Answers ask_in_a_scope(const std::string& folder) {
  const RepositoryFactsScope facts;
  const Answers answers;
  auto is_repository = is_git_repository(folder);
  // A failed check and a "no" both give the default answers.
  if (!is_repository || !*is_repository) return answers;
  auto root = get_git_root(folder);
  auto common_dir = get_git_common_dir(folder);
  if (!root || !common_dir) return answers;
  return {true, *root, *common_dir};
}

// The same answers straight from git, remembering nothing.
Answers ask_git(const std::string& folder) {
  // --path-format=absolute applies to the options after it. git prints one line per option, so a
  // repository gives "true", the top-level folder and the common folder.
  auto output = run_git(folder, {"rev-parse", "--is-inside-work-tree", "--show-toplevel",
                                 "--path-format=absolute", "--git-common-dir"});
  if (!output) return {};
  const auto lines = split(trim(*output), '\n');
  if (lines.size() != 3 || lines[0] != "true") return {};
  // The common folder is resolved so that it compares with the resolved form a remembered place
  // holds.
  return {true, lines[1], canonicalize_path(lines[2])};
}

TEST(KnownRepositories, AFolderAskedAgainCostsNoGitWhileNothingChanged) {
  TempDir temp;
  const std::string project = temp / "app/sub";
  init_repository(temp / "app");
  fs::create_directories(project);
  const Answers first = ask_in_a_scope(project);
  ASSERT_EQ(first, ask_git(project));

  // PATH naming an empty folder leaves no git to run, so the same answer must come from memory.
  fs::create_directories(temp / "no-programs");
  const testing::ScopedEnv no_git("PATH", temp / "no-programs");
  EXPECT_EQ(ask_in_a_scope(project), first);
  // Work in the repository changes none of what the answers rest on.
  testing::write_file(temp / "app/new.txt", "new\n");
  EXPECT_EQ(ask_in_a_scope(project), first);
}

// Every change that moves the answers makes git be asked again, and its answer is the one given.
TEST(KnownRepositories, AChangeToWhatDiscoveryReadsIsAskedAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& temp)> change;
  };
  const Case cases[] = {
      {"a repository made between the folder and the root",
       [](const fs::path& temp) { init_repository(temp / "app/sub"); }},
      {"the repository removed", [](const fs::path& temp) { fs::remove_all(temp / "app/.git"); }},
      {"the working tree moved by core.worktree",
       [](const fs::path& temp) {
         git(temp / "app", {"config", "core.worktree", temp / "app/sub"});
       }},
      {"the repository become bare",
       [](const fs::path& temp) {
         git(temp / "app", {"config", "core.bare", "true"});
       }},
      {"the root a worktree of another repository now",
       [](const fs::path& temp) {
         fs::remove_all(temp / "app");
         init_repository(temp / "other");
         // After this, app/.git is a file belonging to the other repository, which has a different
         // common folder.
         git(temp / "other", {"worktree", "add", "-q", "--detach", temp / "app"});
         fs::create_directories(temp / "app/sub");
       }},
  };
  for (const auto& [name, change] : cases) {
    TempDir temp;
    const std::string project = temp / "app/sub";
    init_repository(temp / "app");
    fs::create_directories(project);
    const Answers before = ask_in_a_scope(project);
    ASSERT_TRUE(before.is_repository) << name;
    change(temp.path());
    const Answers truth = ask_git(project);
    // Proves the case really moves git's answer, so the next check cannot pass on a stale one.
    EXPECT_NE(truth, before) << name << ": the change must move the answers";
    EXPECT_EQ(ask_in_a_scope(project), truth) << name;
  }
}

TEST(KnownRepositories, AnEnvironmentThatSteersGitIsPartOfWhatIsCompared) {
  TempDir temp;
  init_repository(temp / "app");
  init_repository(temp / "other");
  const Answers before = ask_in_a_scope(temp / "app");
  // GIT_DIR is among the compared variables, so setting it alone makes the remembered answer
  // stale.
  const testing::ScopedEnv elsewhere("GIT_DIR", temp / "other/.git");
  const Answers truth = ask_git(temp / "app");
  ASSERT_NE(truth, before);
  EXPECT_EQ(ask_in_a_scope(temp / "app"), truth);
}

TEST(KnownRepositories, KeepsOnlyTheNewestFolders) {
  TempDir temp;
  init_repository(temp / "app");
  // Resolved paths, as a remembered place holds them; no git is run, because places are remembered
  // directly.
  const RepositoryPlace place{fs::canonical(temp / "app"), fs::canonical(temp / "app/.git")};
  // Remembers one folder more than are kept, so the last one evicts folder0, which has the lowest
  // serial, while folder1 and the newest stay.
  for (size_t index = 0; index <= kKnownRepositoriesKept; ++index) {
    const std::string folder = temp / ("app/folder" + std::to_string(index));
    fs::create_directories(folder);
    remember_repository_place(folder, place);
  }
  EXPECT_EQ(known_repository_place(temp / "app/folder0"), std::nullopt);
  EXPECT_EQ(known_repository_place(temp / "app/folder1"), place);
  EXPECT_EQ(known_repository_place(temp / ("app/folder" + std::to_string(kKnownRepositoriesKept))),
            place);
}

}  // namespace
}  // namespace zarn

/*
 * Tests the functions of git/repository.h against real temporary repositories made with git. It
 * covers the validation messages and their trimming, which paths count as working trees, and what
 * RepositoryFactsScope remembers and forgets. It also covers how run_git and run_shell_output
 * shape failures, the order of default-branch detection, base-branch and init checks, refusal of
 * the root and home folders, worktree pruning and the demo path. Most tests are tables of inputs
 * with either the expected value or the exact message, so a reworded message fails here.
 */
#include "git/repository.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "git/runner.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::git;
using testing::init_repository;
using testing::TempDir;
using testing::write_file;

// The tail of every "Not a Git repository: <path>" message; expected errors append it so that
// whole messages are compared.
const std::string kInitializeHint =
    "\n\nInitialize Git with Zarn in Settings, or choose a folder that already contains a .git "
    "directory.";

TEST(ValidateProjectDirectory, TrimsAndNamesTheProblem) {
  TempDir folder;
  write_file(folder / "file.txt", "x");
  std::filesystem::create_directory(folder / "with space");
  // Trimming happens before the checks, so "missing " is reported as "missing", while a space
  // inside a name is kept. "~" is not expanded and, like any relative path, is refused.
  const struct {
    std::string path;
    std::string result_or_error;
    bool ok;
  } cases[] = {
      {"", "Project path is required. Set it in Settings.", false},
      {" \t\n ", "Project path is required. Set it in Settings.", false},
      {"  " + folder.path() + "  ", folder.path(), true},
      {folder / "with space", folder / "with space", true},
      {" " + folder / "file.txt" + " ", "Path is not a directory: " + folder / "file.txt", false},
      {folder / "missing ", "Path does not exist: " + folder / "missing", false},
      {"repos/app", "Use the folder's full path, not repos/app", false},
      {" ./app ", "Use the folder's full path, not ./app", false},
      {"~/app", "Use the folder's full path, not ~/app", false},
  };
  for (const auto& c : cases) {
    auto result = validate_project_directory(c.path);
    ASSERT_EQ(result.ok(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *result : result.error(), c.result_or_error);
  }
}

TEST(IsGitRepository, AnswersForWorkTreesPlainFoldersAndTheGitFolder) {
  TempDir folder;
  init_repository(folder / "repo");
  std::filesystem::create_directories(folder / "plain");
  std::filesystem::create_directories(folder / "repo/sub/dir");
  std::filesystem::create_directory_symlink(folder / "repo", folder / "link");
  // A trailing slash, a sub-folder and a link into the repository all count; the .git folder and
  // anything inside it do not.
  const struct {
    std::string path;
    bool repository;
  } cases[] = {
      {folder / "repo", true},
      {folder / "repo/", true},
      {folder / "repo/sub/dir", true},
      {folder / "link", true},
      {folder / "plain", false},
      {folder / "repo/.git", false},
      {folder / "repo/.git/refs", false},
  };
  for (const auto& c : cases) {
    auto answer = is_git_repository(c.path);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.repository) << c.path;
  }
  EXPECT_EQ(ensure_git_repository(folder / "plain").error(),
            "Not a Git repository: " + folder / "plain" + kInitializeHint);
  // A missing folder fails validation before git is asked, so the message is the validation one,
  // not "Not a Git repository".
  EXPECT_EQ(ensure_git_repository(folder / "missing").error(),
            "Path does not exist: " + folder / "missing");
  EXPECT_TRUE(ensure_git_repository(" " + folder / "repo").ok());
}

TEST(RepositoryFactsScope, AsksGitOncePerPathWhileOpenAndNeverRemembersAFailure) {
  TempDir folder;
  const std::string repository = folder / "repo";
  std::filesystem::create_directories(repository);
  // An empty folder of programs: pointing PATH at it makes any git run fail, so an answer given
  // then must come from the scope's memory.
  std::filesystem::create_directories(folder / "no-programs");
  {
    const RepositoryFactsScope facts;
    // This fails before init; because failures are not remembered, the same question succeeds
    // right after init_repository.
    EXPECT_FALSE(get_git_root(repository).ok()) << "no repository yet";
    init_repository(repository);
    ASSERT_TRUE(get_git_root(repository).ok()) << "a failure is asked again";
    ASSERT_TRUE(is_git_repository(repository).value());
    ASSERT_TRUE(get_git_common_dir(repository).ok());
    {
      // A nested scope adds nothing: with git unreachable, the root and the common folder still
      // come from what the outer scope learned above, as resolved paths.
      const RepositoryFactsScope nested;
      const testing::ScopedEnv no_git("PATH", folder / "no-programs");
      EXPECT_EQ(get_git_root(repository).value(), std::filesystem::canonical(repository));
      EXPECT_EQ(get_git_common_dir(repository).value(),
                std::filesystem::canonical(repository + "/.git"));
    }
    // A folder asked about for the first time has all three answers from one question.
    std::filesystem::create_directories(repository + "/src");
    // Asked while git is available, this one question also fills in the answers of
    // is_git_repository and get_git_common_dir for "/src", which are read below without git.
    ASSERT_TRUE(get_git_root(repository + "/src").ok());
    const testing::ScopedEnv no_git("PATH", folder / "no-programs");
    EXPECT_TRUE(is_git_repository(repository).value()) << "the inner scope closed, not the outer";
    EXPECT_TRUE(is_git_repository(repository + "/src").value());
    EXPECT_EQ(get_git_common_dir(repository + "/src").value(),
              std::filesystem::canonical(repository + "/.git"));
  }
  const testing::ScopedEnv no_git("PATH", folder / "no-programs");
  // After the outer scope closes nothing is remembered, so with git unreachable the question
  // fails.
  EXPECT_FALSE(get_git_root(repository).ok()) << "forgotten when the scope closes";
}

TEST(RunShellOutput, ShapesFailedRuns) {
  TempDir folder;
  auto outside = run_git(folder.path(), {"status"});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "Not a Git repository: " + folder.path() + kInitializeHint);

  init_repository(folder / "repo");
  auto bad_revision = run_git(folder / "repo", {"rev-parse", "--verify", "no-such-branch"});
  ASSERT_FALSE(bad_revision.ok());
  EXPECT_EQ(bad_revision.error(), "fatal: Needed a single revision");

  // Standard error first, then standard output, nothing between, trimmed.
  auto both =
      run_shell_output("sh", {"-c", "printf 'out\\n'; printf ' err ' >&2; exit 1"}, folder.path());
  // Standard error " err " is followed directly by "out\n", giving " err out\n". Trimming leaves
  // "err out", with the space coming from standard error itself.
  EXPECT_EQ(both.error(), "err out");
  auto silent = run_shell_output("sh", {"-c", "exit 4"}, folder.path());
  EXPECT_EQ(silent.error(), "");
  auto untrimmed = run_shell_output("sh", {"-c", "printf ' a\\n\\n'"}, folder.path());
  // Successful output is left as it is, trailing new lines included.
  EXPECT_EQ(*untrimmed, " a\n\n");
  auto invalid = run_shell_output("sh", {"-c", "printf 'a\\377b'"}, folder.path());
  // Bytes that are not valid UTF-8 come back as the replacement character U+FFFD, encoded as EF BF
  // BD.
  EXPECT_EQ(*invalid,
            "a\xEF\xBF\xBD"
            "b");
  // A program that cannot be started gives the system's message for a missing file.
  EXPECT_EQ(run_shell_output("zarn-no-such-program", {}, folder.path()).error(),
            "No such file or directory");
}

TEST(GetDefaultBranch, FollowsOriginThenMainThenMaster) {
  TempDir folder;
  init_repository(folder / "upstream", "develop");
  git(folder.path(), {"clone", "-q", folder / "upstream", folder / "clone"});
  init_repository(folder / "master-only", "master");
  init_repository(folder / "both", "master");
  git(folder / "both", {"branch", "main"});
  std::filesystem::create_directories(folder / "fresh");
  git(folder / "fresh", {"init", "-q", "-b", "main"});
  std::filesystem::create_directories(folder / "clone/packages/web");

  // The upstream's HEAD is develop, so the clone follows origin to develop, also from a trimmed
  // sub-folder. "both" is on master yet answers main, which is tried first. "fresh" has HEAD on
  // main but no commit, so no branch is found.
  const struct {
    std::string path;
    std::string answer_or_error;
    bool ok;
  } cases[] = {
      {folder / "clone", "develop", true},
      {" " + folder / "clone/packages/web" + " ", "develop", true},
      {folder / "master-only", "master", true},
      {folder / "both", "main", true},
      {folder / "fresh", "Could not detect default branch. Set it manually in Settings.", false},
      {folder.path(), "Not a Git repository: " + folder.path() + kInitializeHint, false},
  };
  for (const auto& c : cases) {
    auto branch = get_default_branch(c.path);
    ASSERT_EQ(branch.ok(), c.ok) << c.path << ": " << (branch.ok() ? *branch : branch.error());
    EXPECT_EQ(c.ok ? *branch : branch.error(), c.answer_or_error);
  }
}

TEST(CheckBaseBranch, TakesOnlyNamesGitAllowsThatNameACommitHere) {
  TempDir folder;
  init_repository(folder / "repo", "main");
  git(folder / "repo", {"branch", "release/2.0"});
  std::filesystem::create_directories(folder / "fresh");
  git(folder / "fresh", {"init", "-q", "-b", "main"});
  const std::string rules =
      " is not a valid branch name: git allows no spaces, ~ ^ : ? * [ \\ or \"..\" in one, nor a "
      "\"-\" first.";
  // "release/2.0" shows that a slash is allowed. A blank branch is trimmed to empty and reported
  // as required. "fresh" names main yet has no commit, so it has no such branch. A relative folder
  // fails validation before the branch is looked at.
  const struct {
    std::string path;
    std::string branch;
    std::string error;  // empty: accepted
  } cases[] = {
      {folder / "repo", "main", ""},
      {folder / "repo", "release/2.0", ""},
      {folder / "repo", "my branch", "\"my branch\"" + rules},
      {folder / "repo", "-main", "\"-main\"" + rules},
      {folder / "repo", "main..", "\"main..\"" + rules},
      {folder / "repo", "feature~1", "\"feature~1\"" + rules},
      {folder / "repo", " ", "Default branch is required. Set it in Settings."},
      {folder / "repo", "develop", "There is no branch \"develop\" in " + folder / "repo" + "."},
      {folder / "fresh", "main", "There is no branch \"main\" in " + folder / "fresh" + "."},
      {folder.path(), "main", "Not a Git repository: " + folder.path() + kInitializeHint},
      {"repo", "main", "Use the folder's full path, not repo"},
  };
  for (const auto& c : cases) {
    auto checked = check_base_branch(c.path, c.branch);
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.path << " " << c.branch;
  }
}

TEST(InitGitRepository, InitialisesPlainFoldersOnlyAndCommitsNothing) {
  TempDir folder;
  write_file(folder / "plain/app.py", "print(1)\n");
  ASSERT_TRUE(init_git_repository(" " + folder / "plain" + " ").ok());
  EXPECT_TRUE(*is_git_repository(folder / "plain"));
  EXPECT_EQ(git(folder / "plain", {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_EQ(git(folder / "plain", {"status", "--porcelain"}), "?? app.py\n");

  init_repository(folder / "repo", "trunk");
  std::filesystem::create_directories(folder / "repo/sub");
  // Inside an existing working tree nothing is created: there is no nested .git, and the parent's
  // HEAD is still trunk.
  ASSERT_TRUE(init_git_repository(folder / "repo/sub").ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "repo/sub/.git"));
  EXPECT_EQ(git(folder / "repo", {"symbolic-ref", "HEAD"}), "refs/heads/trunk\n");

  EXPECT_EQ(init_git_repository(folder / "missing").error(),
            "Path does not exist: " + folder / "missing");
}

// The root is reached only through a link inside the temporary folder and handed only to
// validation and to the read-only repository check; the home folder is a temporary folder too.
TEST(ValidateProjectDirectory, RefusesTheRootAndTheHomeFolderWhateverTheSpelling) {
  TempDir folder;
  const std::string home = folder / "home";
  std::filesystem::create_directories(home + "/projects/app");
  std::filesystem::create_directory_symlink("/", folder / "to-root");
  std::filesystem::create_directory_symlink(home, folder / "to-home");
  // HOME points at the temporary folder, so the home refusal is tested without touching the real
  // home folder.
  testing::ScopedEnv home_variable("HOME", home);

  const std::string root_refusal =
      " is the filesystem root, which can't be a project folder. Choose the folder of one "
      "project.";
  const std::string home_refusal =
      " is your home folder, which can't be a project folder. Choose the folder of one project "
      "inside it.";
  // Each message quotes the path as given after trimming, such as "to-root/tmp/..", not its
  // resolved form, while the refusal itself follows links and "..".
  const std::pair<std::string, std::string> refused[] = {
      {folder / "to-root", folder / "to-root" + root_refusal},
      {folder / "to-root/", folder / "to-root/" + root_refusal},
      {" " + folder / "to-root/tmp/.. ", folder / "to-root/tmp/.." + root_refusal},
      {home, home + home_refusal},
      {folder / "to-home", folder / "to-home" + home_refusal},
      {home + "/projects/..", home + "/projects/.." + home_refusal},
  };
  for (const auto& [path, message] : refused) {
    auto result = validate_project_directory(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), message);
    // is_git_repository refuses with the same message before git runs.
    auto is_repository = is_git_repository(path);
    ASSERT_FALSE(is_repository) << path;
    EXPECT_EQ(is_repository.error(), message);
  }
  EXPECT_TRUE(validate_project_directory(home + "/projects/app")) << "a folder inside is fine";

  // Init through a link to home is refused before anything is written, so no .git appears in home;
  // a project inside home is initialised.
  auto init_home = init_git_repository(folder / "to-home");
  ASSERT_FALSE(init_home);
  EXPECT_EQ(init_home.error(), folder / "to-home" + home_refusal);
  EXPECT_FALSE(std::filesystem::exists(home + "/.git"));
  ASSERT_TRUE(init_git_repository(home + "/projects/app"));
  EXPECT_TRUE(std::filesystem::exists(home + "/projects/app/.git"));
}

TEST(MaintainZarnWorktrees, PrunesRegistrationsOfDeletedWorktrees) {
  TempDir folder;
  init_repository(folder / "repo");
  git(folder / "repo", {"worktree", "add", "-q", "-b", "zarn/a", folder / "wt-a"});
  // Deleting the folder leaves its registration in `git worktree list` until maintenance prunes
  // it.
  std::filesystem::remove_all(folder / "wt-a");
  EXPECT_NE(git(folder / "repo", {"worktree", "list"}).find("wt-a"), std::string::npos);
  ASSERT_TRUE(maintain_zarn_worktrees(folder / "repo").ok());
  EXPECT_EQ(git(folder / "repo", {"worktree", "list"}).find("wt-a"), std::string::npos);

  std::filesystem::create_directories(folder / "plain");
  // A folder in no repository is left alone and still succeeds.
  EXPECT_TRUE(maintain_zarn_worktrees(folder / "plain").ok());
}

TEST(GetDemoCalculatorPath, PointsAtTheShippedDemoProject) {
  auto path = get_demo_calculator_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(std::filesystem::exists(*path + "/calculator.py"));
  EXPECT_EQ(std::filesystem::path(*path).filename(), "calculator");
  // The path comes back already resolved: it equals its canonical form.
  EXPECT_EQ(*path, std::filesystem::canonical(*path).string());
}

}  // namespace
}  // namespace zarn

/*
 * Tests create_pull_request end to end against a real local origin and a FakeGh. It covers
 * success, reuse of an existing pull request, failures that keep the worktree, refusals before
 * anything changes, an unfinished update, and a rejected push. The fixture builds a bare origin, a
 * project pushed to it, and card p1's worktree holding uncommitted changes. Each test scripts gh's
 * answers and calls create(). It then inspects gh's recorded calls, the worktree on disk, and the
 * branch in origin.
 */
#include "github/pull_request_creation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "git/worktree.h"
#include "support/fake_gh.h"
#include "support/git_environment.h"
#include "support/test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::commit_files;
using testing::FakeGh;
using testing::git;
using testing::init_repository;
using testing::TempDir;
using testing::write_file;

// The branch ensure_worktree creates for card p1; the push and every expected gh call name it.
const std::string kBranch = "zarn/p1";

// A project on main whose origin is a local bare repository, card p1's worktree holding
// uncommitted work (a changed file, a new file and an empty folder), and a fake gh.
class CreatePullRequestTest : public ::testing::Test {
 protected:
  CreatePullRequestTest() {
    // The origin is bare with main as its initial branch, so the project's main can be pushed to
    // it.
    git(temp_.path(), {"init", "-q", "--bare", "-b", "main", origin_});
    init_repository(project_);
    git(project_, {"remote", "add", "origin", origin_});
    git(project_, {"push", "-q", "origin", "main"});
    // canonical gives the resolved absolute path, the form compared later with gh's recorded
    // working directory.
    worktree_ = fs::canonical(*ensure_worktree(project_, "p1", kBranch, "main")).string();
    write_file(worktree_ + "/README.md", "# changed by the agent\n");
    write_file(worktree_ + "/feature.txt", "new\n");
    // An empty folder, which the success test expects to arrive in origin as
    // assets/empty/.gitkeep.
    fs::create_directories(worktree_ + "/assets/empty");
  }

  // The body holds blank lines, quotes and a "--", so the tests can check that it reaches gh as
  // one unchanged argument.
  Result<std::string> create() {
    return create_pull_request({project_, worktree_, kBranch, "main", "Add feature",
                                "Line one\n\nLine 'two' -- \"quoted\"", "Card p1 work"});
  }

  std::vector<std::string> create_args() const {
    return {"pr",   "create",  "--head",      kBranch,  "--base",
            "main", "--title", "Add feature", "--body", "Line one\n\nLine 'two' -- \"quoted\""};
  }

  // git branch --list prints nothing when origin has no such branch, so non-empty output means a
  // push happened.
  bool origin_has_branch() { return !git(origin_, {"branch", "--list", kBranch}).empty(); }

  // Declared first, so it is constructed before temp_ and before the constructor body runs git.
  testing::ScopedGitEnvironment git_environment_;
  TempDir temp_;
  const std::string origin_ = temp_ / "origin.git";
  const std::string project_ = temp_ / "app";
  std::string worktree_;
  FakeGh gh_;
};

TEST_F(CreatePullRequestTest, CommitsPushesOpensAndRemovesTheWorktree) {
  // The URL line ends in \r\n and sits between other lines; only the bare address must come back.
  gh_.answer("pr create",
             "Creating pull request for zarn/p1 into main in o/r\n\n"
             "https://github.com/o/r/pull/5\r\n"
             "View it in your browser.\n");
  auto address = create();
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, "https://github.com/o/r/pull/5");

  const auto calls = gh_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // gh runs exactly once, from the worktree, with the title and the body as separate arguments.
  EXPECT_EQ(calls[0].args, create_args());
  EXPECT_EQ(calls[0].working_directory, worktree_);

  // After success the card's checkout is gone, but the branch remains in origin and locally.
  EXPECT_FALSE(fs::exists(worktree_));
  ASSERT_TRUE(origin_has_branch());
  EXPECT_EQ(git(origin_, {"log", "-1", "--format=%s", kBranch}), "Card p1 work\n");
  // The pushed tree holds the changed file, the new file and a .gitkeep in the empty folder, under
  // the given commit message.
  EXPECT_EQ(git(origin_, {"ls-tree", "-r", "--name-only", kBranch}),
            "README.md\nassets/empty/.gitkeep\nfeature.txt\n");
  // Equal commit ids show that the push sent the commit the local branch points to.
  EXPECT_EQ(git(project_, {"rev-parse", kBranch}), git(origin_, {"rev-parse", kBranch}))
      << "the branch stays locally, tracking origin";
}

TEST_F(CreatePullRequestTest, AnExistingPullRequestIsFoundThroughPrView) {
  // pr create fails with status 1, so create_pull_request asks pr view for the branch and uses
  // that answer.
  gh_.answer("pr create", "", 1,
             "a pull request for branch \"zarn/p1\" into branch \"main\" already exists:\n"
             "https://github.com/o/r/pull/4\n");
  gh_.answer("pr view", "https://github.com/o/r/pull/4\n");
  auto address = create();
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, "https://github.com/o/r/pull/4");

  const auto calls = gh_.calls();
  // The second call is the pr view lookup, also run in the worktree, asking only for the url.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"pr", "view", kBranch, "--json", "url", "-q", ".url"}));
  EXPECT_EQ(calls[1].working_directory, worktree_);
  // Reusing a pull request counts as success, so the worktree is removed here too.
  EXPECT_FALSE(fs::exists(worktree_));
  EXPECT_TRUE(origin_has_branch());
}

TEST_F(CreatePullRequestTest, WithoutAnAddressTheWorktreeStays) {
  // Both create and view fail, so the answer is create's own error, trimmed, and nothing is
  // removed.
  gh_.answer("pr create", "", 1, "GraphQL: Head sha can't be blank (createPullRequest)\n");
  gh_.answer("pr view", "", 1, "no pull requests found for branch \"zarn/p1\"\n");
  auto refused = create();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GraphQL: Head sha can't be blank (createPullRequest)");
  EXPECT_TRUE(fs::exists(worktree_));

  // Now create succeeds but prints no address; the error carries gh's whole output, untrimmed, and
  // the worktree stays.
  gh_.answer("pr create", "Warning: 2 uncommitted changes\nopened\n");
  auto no_address = create();
  ASSERT_FALSE(no_address);
  EXPECT_EQ(no_address.error(),
            "PR created but no URL found in gh output: Warning: 2 uncommitted changes\nopened\n");
  EXPECT_TRUE(fs::exists(worktree_));
}

TEST_F(CreatePullRequestTest, RefusesBeforeChangingAnything) {
  // Without origin, the refusal comes before the commit, so the worktree still has uncommitted
  // changes.
  git(project_, {"remote", "remove", "origin"});
  auto no_origin = create();
  ASSERT_FALSE(no_origin);
  EXPECT_EQ(no_origin.error(),
            "This project has no 'origin' remote — push it to GitHub before creating a PR.");
  EXPECT_EQ(git(worktree_, {"status", "--porcelain"}).empty(), false) << "nothing was committed";

  // A branch name starting with "--" would read as an option, so the name check refuses it before
  // git or gh runs.
  auto bad_branch = create_pull_request(
      {project_, worktree_, "--receive-pack=touch /tmp/owned", "main", "t", "b", "m"});
  ASSERT_FALSE(bad_branch);
  EXPECT_EQ(bad_branch.error(),
            "Invalid branch name \"--receive-pack=touch /tmp/owned\": git does not allow it as a "
            "branch name.");

  // A worktree path that does not exist fails the same way when called directly and through the
  // call command; the latter exits with 1 and prints the message plus a newline.
  auto gone = create_pull_request(
      {project_, temp_ / "zarn-worktrees/none", kBranch, "main", "t", "b", "m"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Worktree no longer exists for this task.");
  auto through_call = testing::run_zarn({"call", "create_pull_request",
                                         Json{{"projectPath", project_},
                                              {"worktreePath", temp_ / "zarn-worktrees/none"},
                                              {"branchName", kBranch},
                                              {"baseBranch", "main"},
                                              {"title", "t"},
                                              {"body", "b"},
                                              {"commitMessage", "m"}}
                                             .dump()});
  EXPECT_EQ(through_call.exit_code, 1);
  EXPECT_EQ(through_call.standard_error, "Worktree no longer exists for this task.\n");

  // The project folder, or a worktree the user made, is no card worktree: nothing is committed.
  write_file(project_ + "/notes.txt", "the user's own notes\n");
  // The project folder itself and a worktree added by hand on its own branch are both refused.
  for (const std::string& stranger : {project_, temp_ / "mine"}) {
    if (stranger != project_) git(project_, {"worktree", "add", "-q", "-b", "mine", stranger});
    auto refused = create_pull_request({project_, stranger, kBranch, "main", "t", "b", "m"});
    ASSERT_FALSE(refused) << stranger;
    EXPECT_EQ(refused.error(), "Not a worktree of this project: " + stranger);
  }
  // notes.txt is still untracked, so no commit ran in the project folder, and nothing was pushed.
  EXPECT_EQ(git(project_, {"status", "--porcelain"}), "?? notes.txt\n");
  EXPECT_FALSE(origin_has_branch());

  TempDir plain;
  // A folder that is no repository fails the repository check, even though the worktree path is
  // valid.
  auto not_repository =
      create_pull_request({plain.path(), worktree_, kBranch, "main", "t", "b", "m"});
  ASSERT_FALSE(not_repository);
  EXPECT_TRUE(not_repository.error().starts_with("Not a Git repository: "))
      << not_repository.error();
  // None of the refusals above reached gh.
  EXPECT_TRUE(gh_.calls().empty());
}

TEST_F(CreatePullRequestTest, RefusesWhileAnUpdateFromTheBaseIsInProgress) {
  commit_files(project_, {{"README.md", "# main's version\n"}}, "Main edit");
  commit_files(worktree_, {{"README.md", "# card's version\n"}}, "Card edit");
  // Conflicting edits to README.md on main and on the card leave a stopped merge in the worktree;
  // git() throws on the failing merge.
  ASSERT_ANY_THROW(git(worktree_, {"merge", "main"})) << "the merge must stop on the conflict";

  auto refused = create();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "An update from the default branch is still in progress in this task's worktree. "
            "Resolve its conflicts (or abort the update) first.");
  // The refusal comes before the push and before gh runs.
  EXPECT_FALSE(origin_has_branch());
  EXPECT_TRUE(gh_.calls().empty());
}

TEST_F(CreatePullRequestTest, APushRefusedByOriginIsTheMessage) {
  // Origin now points to a path that does not exist, so the commit succeeds but the push fails.
  git(project_, {"remote", "set-url", "origin", temp_ / "missing.git"});
  auto refused = create();
  ASSERT_FALSE(refused);
  // git's push error names the unreachable remote, and that error is what the caller sees; gh
  // never runs and the worktree is kept.
  EXPECT_NE(refused.error().find("missing.git"), std::string::npos) << refused.error();
  EXPECT_TRUE(gh_.calls().empty());
  EXPECT_TRUE(fs::exists(worktree_));
}

}  // namespace
}  // namespace zarn

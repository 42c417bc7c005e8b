/*
 * Tests the issue listing at three levels. clamp_issue_limit and parse_gh_issues are tested as
 * plain functions, list_github_issues against a FakeGh in a temporary repository, and the
 * list_github_issues command through run_zarn. FakeGh answers are keyed by subcommand, such as
 * "issue list". It records each call's arguments and working directory, which the tests compare
 * with the exact command line issue_list_args builds. A later gh.answer for the same subcommand
 * takes effect for later calls, so a test can switch gh's behaviour between runs.
 */
#include "github/issues.h"

#include <gtest/gtest.h>

#include <limits>

#include "github/github_cli.h"
#include "support/fake_gh.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::FakeGh;
using testing::init_repository;
using testing::run_zarn;
using testing::ScopedEnv;
using testing::TempDir;

// The exact argument list that list_github_issues passes to gh, with only the limit varying. A
// change to the requested JSON fields therefore breaks these tests.
std::vector<std::string> issue_list_args(const std::string& limit) {
  return {"issue",   "list", "--state", "open",
          "--limit", limit,  "--json",  "number,title,body,url,labels,assignees"};
}

TEST(ClampIssueLimit, DefaultsToOneHundredAndStaysWithinOneToTwoHundred) {
  // Covers the default and both bounds: 0 rises to 1, 201 and the largest uint32_t fall to 200,
  // and values inside the range pass unchanged.
  const std::vector<std::pair<std::optional<uint32_t>, uint32_t>> cases = {
      {std::nullopt, 100}, {0, 1},     {1, 1},     {57, 57},
      {200, 200},          {201, 200}, {500, 200}, {std::numeric_limits<uint32_t>::max(), 200},
  };
  for (const auto& [given, expected] : cases) {
    // The streamed value names the failing case, with an absent limit shown as 0.
    EXPECT_EQ(clamp_issue_limit(given), expected) << given.value_or(0);
  }
}

TEST(ParseGhIssues, EmptyAnswersGiveEmptyLists) {
  // Blank text never reaches the JSON parser, while empty arrays, with or without surrounding
  // whitespace, parse to no elements.
  for (const std::string text : {"", "  \n", "[]", " [ ]\n"}) {
    auto issues = parse_gh_issues(text);
    ASSERT_TRUE(issues) << issues.error();
    EXPECT_TRUE(issues->empty()) << text;
  }
}

TEST(ParseGhIssues, ReadsEveryFieldAndToleratesMissingOnes) {
  // Issue 7 has labels without a string name and assignees without a login; these are dropped, so
  // only "bug", "p1" and "ada" remain. Issue 8 has a null title and a string labels field, which
  // both fall back to empty values.
  auto issues = parse_gh_issues(R"([
    {"number": 7, "title": "Crash on start", "body": "Steps...", "url": "https://github.com/o/r/issues/7",
     "labels": [{"name": "bug"}, {"color": "red"}, {"name": 3}, {"name": "p1"}],
     "assignees": [{"name": "no login"}, {"login": "ada"}, {"login": "bob"}]},
    {"number": 8, "url": "https://github.com/o/r/issues/8", "title": null, "labels": "bug"},
    {"number": 9, "url": "https://github.com/o/r/issues/9", "assignees": []}
  ])");
  ASSERT_TRUE(issues) << issues.error();
  ASSERT_EQ(issues->size(), 3u);
  EXPECT_EQ(issues->at(0), (GithubIssue{7,
                                        "Crash on start",
                                        "Steps...",
                                        "https://github.com/o/r/issues/7",
                                        {"bug", "p1"},
                                        "ada"}));
  // A missing body, a null title and non-array labels give empty strings and an empty list, and
  // with no assignees the assignee stays empty.
  EXPECT_EQ(issues->at(1), (GithubIssue{8, "", "", "https://github.com/o/r/issues/8", {}, {}}));
  EXPECT_EQ(issues->at(2).assignee, std::nullopt);
  // Checks the JSON shape the command answers with: the field order, and "assignee" as a single
  // string.
  EXPECT_EQ(Json(issues->at(0)).dump(),
            R"({"number":7,"title":"Crash on start","body":"Steps...",)"
            R"("url":"https://github.com/o/r/issues/7","labels":["bug","p1"],"assignee":"ada"})");
}

TEST(ParseGhIssues, LeavesOutElementsWithoutAUsableNumberOrUrl) {
  // Only 0 and the largest uint64_t survive. -1 is signed, 2.5 is a float and "3" is a string. The
  // rest lack a number or a string url, or are not objects at all.
  auto issues = parse_gh_issues(R"([
    {"number": -1, "url": "https://x/1"}, {"number": 2.5, "url": "https://x/2"},
    {"number": "3", "url": "https://x/3"}, {"url": "https://x/4"}, {"number": 5},
    {"number": 6, "url": 6}, 7, "text", null,
    {"number": 0, "url": "https://x/0"}, {"number": 18446744073709551615, "url": "https://x/max"}
  ])");
  ASSERT_TRUE(issues) << issues.error();
  ASSERT_EQ(issues->size(), 2u);
  EXPECT_EQ(issues->at(0).number, 0u);
  EXPECT_EQ(issues->at(1).number, std::numeric_limits<uint64_t>::max());
}

TEST(ParseGhIssues, TextThatIsNoJsonArrayIsUnexpected) {
  // Malformed JSON and cut-off JSON fail, and so does valid JSON that is an object or a number.
  for (const std::string text : {"not json", "[{\"number\": 1,", "{\"number\": 1}", "42"}) {
    auto issues = parse_gh_issues(text);
    ASSERT_FALSE(issues) << text;
    EXPECT_TRUE(issues.error().starts_with("Unexpected gh output: ")) << issues.error();
    // The parser's own message must follow the prefix, so the error is never the prefix alone.
    EXPECT_GT(issues.error().size(), std::string("Unexpected gh output: ").size());
  }
}

TEST(ListGithubIssues, AsksGhForOpenIssuesWithTheClampedLimitInTheProject) {
  TempDir project;
  init_repository(project.path());
  FakeGh gh;
  gh.answer("issue list",
            R"([{"number": 12, "title": "Add dark mode", "url": "https://github.com/o/r/issues/12",
                              "labels": [{"name": "ui"}], "assignees": []}])");

  // Each pair is a requested limit and the text gh must receive: absent gives "100", 0 gives "1",
  // 500 gives "200".
  const std::vector<std::pair<std::optional<uint32_t>, std::string>> limits = {
      {std::nullopt, "100"}, {0, "1"}, {500, "200"}};
  for (const auto& [limit, passed] : limits) {
    auto issues = list_github_issues(project.path(), limit);
    ASSERT_TRUE(issues) << issues.error();
    ASSERT_EQ(issues->size(), 1u);
    EXPECT_EQ(issues->at(0).labels, std::vector<std::string>{"ui"});
    const auto calls = gh.calls();
    ASSERT_FALSE(calls.empty());
    // calls() accumulates across iterations, so the last entry is the call this iteration made.
    EXPECT_EQ(calls.back().args, issue_list_args(passed));
    EXPECT_EQ(calls.back().working_directory, project.path());
  }
}

// Each failure must carry the message of the first failing check, and gh must not run until the
// folder is a repository.
TEST(ListGithubIssues, FailuresComeFromTheStepThatFailed) {
  TempDir plain;
  TempDir project;
  init_repository(project.path());
  FakeGh gh;

  auto not_repository = list_github_issues(plain.path(), std::nullopt);
  ASSERT_FALSE(not_repository);
  EXPECT_TRUE(not_repository.error().starts_with("Not a Git repository: " + plain.path()))
      << not_repository.error();
  // A folder that does not exist fails on the directory check, before the repository check could
  // report it.
  auto missing = list_github_issues(plain / "missing", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist: " + (plain / "missing"));
  EXPECT_TRUE(gh.calls().empty()) << "gh is not run for a folder it cannot serve";

  // gh exits with status 4 and an error wrapped in newlines; the expected error is that text
  // trimmed.
  gh.answer("issue list", "", 4, "\nHTTP 401: Bad credentials (https://api.github.com/graphql)\n");
  auto refused = list_github_issues(project.path(), 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "HTTP 401: Bad credentials (https://api.github.com/graphql)");

  // A successful run whose output is not JSON fails in the parser rather than in the run.
  gh.answer("issue list", "<html>rate limited</html>");
  auto garbled = list_github_issues(project.path(), 5);
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("Unexpected gh output: ")) << garbled.error();
}

TEST(FindGithubCli, FindsTheUsersOwnGhFirstAndNamesTheInstallWhenThereIsNone) {
  FakeGh gh;
  ScopedEnv shell("SHELL", "/bin/sh");
  auto found = find_github_cli();
  ASSERT_TRUE(found) << found.error();
  // The fake gh must be the one the lookup finds.
  EXPECT_EQ(*found, gh.path());

  // A name found nowhere takes the missing path, whose error is the exact install hint.
  auto missing = find_github_cli_named("zarn-test-no-such-gh");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "GitHub CLI not found. Install it (`sudo apt install gh`) and run `gh auth login`.");
}

TEST(ListGithubIssuesCommand, ZarnCallPassesTheClampedLimitToTheUsersGh) {
  TempDir project;
  init_repository(project.path());
  FakeGh gh;
  gh.answer("issue list", R"([{"number": 3, "url": "https://github.com/o/r/issues/3"}])");

  // Runs the zarn executable's call subcommand with JSON arguments and HOME set to gh.home(); the
  // limit 500 must reach gh as "200".
  auto result = run_zarn(
      {"call", "list_github_issues", Json{{"projectPath", project.path()}, {"limit", 500}}.dump()},
      {{"HOME", gh.home()}});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  // An absent title and body appear as empty strings and no assignee as null; the answer ends with
  // a newline.
  EXPECT_EQ(result.standard_output,
            R"([{"number":3,"title":"","body":"","url":"https://github.com/o/r/issues/3",)"
            R"("labels":[],"assignee":null}])"
            "\n");
  ASSERT_EQ(gh.calls().size(), 1u);
  EXPECT_EQ(gh.calls().at(0).args, issue_list_args("200"));

  // A negative limit cannot be read as a uint32 argument, so the call exits with code 1 and names
  // "limit" in its error. It never runs gh, so the call count stays at 1.
  auto negative = run_zarn(
      {"call", "list_github_issues", Json{{"projectPath", project.path()}, {"limit", -1}}.dump()},
      {{"HOME", gh.home()}});
  EXPECT_EQ(negative.exit_code, 1);
  EXPECT_NE(negative.standard_error.find("limit"), std::string::npos) << negative.standard_error;
  EXPECT_EQ(gh.calls().size(), 1u);
}

}  // namespace
}  // namespace zarn

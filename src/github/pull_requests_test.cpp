/*
 * Table-driven tests for the three pull-request functions. FakeGh stands in for the gh program: it
 * answers "pr view" with a preset text and records the arguments and working directory of each
 * call. TempDir provides a real project folder, so folder validation passes and gh is reached.
 */
#include "github/pull_requests.h"

#include <gtest/gtest.h>

#include "support/fake_gh.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using testing::FakeGh;
using testing::TempDir;

TEST(ExtractPrUrl, TakesTheLastLineThatIsAnAddress) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://github.com/o/r/pull/1\n", "https://github.com/o/r/pull/1"},
      {"Creating pull request for zarn/a into main\n\n  https://github.com/o/r/pull/2  \r\n"
       "Opened in browser? no\n",
       "https://github.com/o/r/pull/2"},
      {"https://github.com/o/r/pull/1\nhttps://github.com/o/r/pull/3\r\ndone",
       "https://github.com/o/r/pull/3"},
      {"see https://github.com/o/r/pull/4\n", std::nullopt},
      {"http://github.com/o/r/pull/5\n", std::nullopt},
      {"HTTPS://github.com/o/r/pull/6\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extract_pr_url(text), expected) << text;
}

TEST(SummarizeCheckRollup, OneWordForAllChecks) {
  // The two "failing" rows put the failure after and then before an in-progress check, which shows
  // that the outcome does not depend on order. The lower-case and mixed-case rows confirm that
  // letter case is folded.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[]", std::nullopt},
      {R"([{"status":"IN_PROGRESS"},{"status":"COMPLETED","conclusion":"FAILURE"}])", "failing"},
      {R"([{"status":"COMPLETED","conclusion":"FAILURE"},{"status":"IN_PROGRESS"}])", "failing"},
      {R"([{"status":"QUEUED"},{"status":"COMPLETED","conclusion":"SUCCESS"}])", "pending"},
      {R"([{"status":"COMPLETED","conclusion":"SUCCESS"},{"status":"COMPLETED","conclusion":"NEUTRAL"},
           {"status":"COMPLETED","conclusion":"SKIPPED"}])",
       "passing"},
      {R"([{"conclusion":"timed_out"}])", "failing"},
      {R"([{"conclusion":"Cancelled"}])", "failing"},
      {R"([{"status":"COMPLETED","conclusion":"ACTION_REQUIRED"}])", "failing"},
      {R"([{"status":"pending"}])", "pending"},
      // Commit statuses name their fields differently: they count as passing.
      {R"([{"state":"FAILURE","context":"ci/legacy"}])", "passing"},
      {R"([{"status":3,"conclusion":null}, "odd", 7])", "passing"},
  };
  for (const auto& [checks, expected] : cases) {
    EXPECT_EQ(summarize_check_rollup(Json::parse(checks).get<std::vector<Json>>()), expected)
        << checks;
  }
}

TEST(GetPrStatus, ReadsStateAndChecksFromGh) {
  TempDir project;
  FakeGh gh;
  const std::string url = "https://github.com/o/r/pull/9";
  // State 7 is not a string, so the default "open" applies. A rollup that is an object rather than
  // an array gives no summary. The last answer's padding checks that trimming happens before
  // parsing.
  const std::vector<std::pair<std::string, PrStatus>> cases = {
      {R"({"state":"MERGED","statusCheckRollup":[{"status":"COMPLETED","conclusion":"SUCCESS"}]})",
       {"merged", "passing"}},
      {R"({"state":"OPEN","statusCheckRollup":[]})", {"open", std::nullopt}},
      {R"({"state":"CLOSED"})", {"closed", std::nullopt}},
      {R"({"state":7,"statusCheckRollup":{"status":"QUEUED"}})", {"open", std::nullopt}},
      {"\n  {\"statusCheckRollup\":[{\"status\":\"QUEUED\"}]}  \n", {"open", "pending"}},
  };
  for (const auto& [answer, expected] : cases) {
    gh.answer("pr view", answer);
    auto status = get_pr_status(project.path(), url);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, expected) << answer;
  }
  const auto calls = gh.calls();
  // Confirms that each case made exactly one gh call.
  ASSERT_EQ(calls.size(), cases.size());
  EXPECT_EQ(calls.front().args,
            (std::vector<std::string>{"pr", "view", url, "--json", "state,statusCheckRollup"}));
  EXPECT_EQ(calls.front().working_directory, project.path());
}

TEST(GetPrStatus, Failures) {
  TempDir project;
  FakeGh gh;
  // A missing folder is reported before gh is ever run, so FakeGh records no calls.
  auto missing = get_pr_status(project / "gone", "https://github.com/o/r/pull/1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist: " + (project / "gone"));
  EXPECT_TRUE(gh.calls().empty());

  gh.answer("pr view", "not json");
  auto garbled = get_pr_status(project.path(), "https://github.com/o/r/pull/1");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("Unexpected gh output: ")) << garbled.error();

  // A failing gh run with error output: the message is gh's error text, with the trailing newline
  // trimmed.
  gh.answer("pr view", "", 1, "no pull requests found for branch \"x\"\n");
  auto refused = get_pr_status(project.path(), "https://github.com/o/r/pull/1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no pull requests found for branch \"x\"");
}

}  // namespace
}  // namespace zarn

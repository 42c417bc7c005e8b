/*
 * Checks each record's JSON text against a literal, field for field and in order, then reads it
 * back through the generic from_json and compares it with the field-wise operator==. The cases
 * cover both kinds of optional: a plain Field writes an empty value as null, while
 * OmittedWhenEmpty leaves the key out. Reads with a missing field or a wrong type must fail.
 */
#include "core/records.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Each record serialises with exactly its field names, in order; reading it back gives it again.
template <typename Record>
void expect_shape(const Record& record, const std::string& expected) {
  const Json json = record;
  EXPECT_EQ(json.dump(), expected);
  // get<Record> goes through the generic from_json, and == compares every listed field.
  EXPECT_TRUE(json.get<Record>() == record) << expected;
}

TEST(Records, SerialiseWithTheirExactFieldNamesInOrder) {
  // problem is empty, so its key is absent from the text.
  expect_shape(InstalledCli{"claude", "/usr/bin/claude", std::nullopt},
               R"({"binary":"claude","path":"/usr/bin/claude"})");
  expect_shape(DirEntry{"src", "/p/src", true}, R"({"name":"src","path":"/p/src","is_dir":true})");
  // An empty optional in a plain Field is written as null rather than dropped.
  expect_shape(GithubIssue{7, "T", "B", "u", {"bug"}, std::nullopt},
               R"({"number":7,"title":"T","body":"B","url":"u","labels":["bug"],"assignee":null})");
  expect_shape(StaleWorktree{"/w/a", "zarn/a", "a"},
               R"({"path":"/w/a","branch":"zarn/a","cardId":"a"})");
  expect_shape(WorkspacePaths{"/w/a", "/w/a/web"},
               R"({"worktree_path":"/w/a","agent_workspace":"/w/a/web"})");
  expect_shape(DiffReviewData{{{"a.txt", "added", 2, 0, "+x"}}, "M a.txt"},
               R"({"files":[{"path":"a.txt","status":"added","additions":2,"deletions":0,)"
               R"("patch":"+x"}],"statusSummary":"M a.txt"})");
  expect_shape(DiffStats{1, 2, 3}, R"({"additions":1,"deletions":2,"files":3})");
  expect_shape(WorktreeUpdateResult{false, {"a.txt"}}, R"({"merged":false,"conflicts":["a.txt"]})");
  expect_shape(BranchSyncStatus{3, 2, true, {}, 4, "origin"},
               R"({"behind":3,"ahead":2,"mergeInProgress":true,"conflicts":[],)"
               R"("remoteAheadOfBase":4,"checkedRemote":"origin"})");
  expect_shape(PrStatus{"OPEN", std::nullopt}, R"({"state":"OPEN","checks":null})");
  expect_shape(AgentOutput{"c1", "line"}, R"({"card_id":"c1","line":"line"})");
  expect_shape(
      AgentComplete{"c1", true, "done", true, false, std::nullopt, std::nullopt, std::nullopt},
      R"({"card_id":"c1","success":true,"message":"done","has_changes":true,)"
      R"("cancelled":false})");
  // Zero is a value, not emptiness: output_tokens 0 is still written.
  expect_shape(AgentComplete{"c1", true, "done", true, false, 0.25, 1200, 0},
               R"({"card_id":"c1","success":true,"message":"done","has_changes":true,)"
               R"("cancelled":false,"cost_usd":0.25,"input_tokens":1200,"output_tokens":0})");
  // Each omitted field stands alone: only input_tokens appears here.
  expect_shape(AgentComplete{"c1", false, "x", false, false, std::nullopt, 7, std::nullopt},
               R"({"card_id":"c1","success":false,"message":"x","has_changes":false,)"
               R"("cancelled":false,"input_tokens":7})");
  expect_shape(PtyOutput{"c1", "aGk="}, R"({"card_id":"c1","data":"aGk="})");
}

TEST(Records, RejectMissingFieldsAndWrongTypes) {
  // path is a plain Field, so leaving it out throws, while problem may be missing.
  EXPECT_THROW(Json::parse(R"({"binary":"claude"})").get<InstalledCli>(), Json::exception);
  expect_shape(InstalledCli{"gemini", "/u/gemini", "Error: not installed"},
               R"({"binary":"gemini","path":"/u/gemini","problem":"Error: not installed"})");
  // state must be a string, so the number 1 makes the read throw.
  EXPECT_THROW(Json::parse(R"({"state":1,"checks":null})").get<PrStatus>(), Json::exception);
}

}  // namespace
}  // namespace zarn

// The repository's open issues, listed through `gh` so the user can turn them into cards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

// How many issues to ask for: 100 when absent, else the value held within 1..200.
uint32_t clamp_issue_limit(std::optional<uint32_t> limit);

// Reads `gh issue list --json number,title,body,url,labels,assignees`. Empty (or white) text is
// an empty list; text that is not a JSON array fails with "Unexpected gh output: <parser
// message>". Elements without a non-negative integer "number" and a string "url" are left out;
// a missing or non-string title or body is empty; labels are the string "name"s in gh's order;
// the assignee is the first string "login" of "assignees", or null.
Result<std::vector<GithubIssue>> parse_gh_issues(const std::string& text);

// Validates the project folder and that it is a git working tree, finds gh, and runs
// `gh issue list --state open --limit <clamped> --json number,title,body,url,labels,assignees`
// in it. Every failure is the message of the step that failed (gh's own error output, trimmed).
Result<std::vector<GithubIssue>> list_github_issues(const std::string& project_path,
                                                    std::optional<uint32_t> limit);

}  // namespace zarn

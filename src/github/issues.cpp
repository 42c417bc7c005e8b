/*
 * Turns the JSON that `gh issue list` prints into GithubIssue records, and runs that command for a
 * project. list_github_issues checks the folder, then the repository, then finds gh. It runs gh
 * with the clamped limit in the project folder and passes the output to parse_gh_issues. Each
 * step's failure returns at once, so gh runs only after both checks pass. The anonymous helpers
 * read optional fields leniently, so a malformed label, title or assignee never drops an issue.
 */
#include "github/issues.h"

#include <algorithm>

#include "core/json.h"
#include "git/repository.h"
#include "git/runner.h"
#include "github/github_cli.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr uint32_t kDefaultIssueLimit = 100;
constexpr uint32_t kMaximumIssueLimit = 200;

// The first string found under `field` in the elements of the array `list`, in order.
std::vector<std::string> strings_in(const Json& object, const char* list, const char* field) {
  std::vector<std::string> found;
  const auto array = object.find(list);
  // A missing or non-array list, such as "labels": "bug", yields an empty vector rather than an
  // error.
  if (array == object.end() || !array->is_array()) return found;
  for (const auto& element : *array) {
    if (!element.is_object()) continue;
    const auto value = element.find(field);
    if (value != element.end() && value->is_string()) found.push_back(value->get<std::string>());
  }
  return found;
}

std::string string_or_empty(const Json& object, const char* field) {
  const auto value = object.find(field);
  return value != object.end() && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

uint32_t clamp_issue_limit(std::optional<uint32_t> limit) {
  // The default is applied before clamping: 0 becomes 1, 500 becomes 200, and an absent limit
  // becomes 100.
  return std::clamp(limit.value_or(kDefaultIssueLimit), uint32_t{1}, kMaximumIssueLimit);
}

Result<std::vector<GithubIssue>> parse_gh_issues(const std::string& text) {
  // Trimming lets output made only of whitespace count as empty.
  const std::string_view trimmed = trim(text);
  std::vector<GithubIssue> issues;
  // Checked before parsing, since the JSON parser would reject empty text; blank output counts as
  // no issues.
  if (trimmed.empty()) return issues;
  Json parsed;
  try {
    parsed = Json::parse(trimmed);
  } catch (const Json::parse_error& error) {
    return Error{std::string("Unexpected gh output: ") + error.what()};
  }
  if (!parsed.is_array()) {
    return Error{"Unexpected gh output: expected a JSON array, found " +
                 std::string(parsed.type_name())};
  }
  // Elements that are not objects, such as a bare number or null, are skipped rather than failing
  // the whole list.
  for (const auto& element : parsed) {
    if (!element.is_object()) continue;
    const auto number = element.find("number");
    const auto url = element.find("url");
    // A negative number parses as a signed integer and a fraction as a float: neither is an issue.
    if (number == element.end() || !number->is_number_unsigned()) continue;
    if (url == element.end() || !url->is_string()) continue;
    GithubIssue issue;
    // is_number_unsigned was checked, so the full uint64_t range, up to its maximum, is read
    // without loss.
    issue.number = number->get<uint64_t>();
    issue.url = url->get<std::string>();
    issue.title = string_or_empty(element, "title");
    issue.body = string_or_empty(element, "body");
    issue.labels = strings_in(element, "labels", "name");
    auto assignees = strings_in(element, "assignees", "login");
    // Only the first assignee with a string login is kept. With none, the optional stays empty,
    // which serialises as null.
    if (!assignees.empty()) issue.assignee = std::move(assignees.front());
    issues.push_back(std::move(issue));
  }
  return issues;
}

Result<std::vector<GithubIssue>> list_github_issues(const std::string& project_path,
                                                    std::optional<uint32_t> limit) {
  auto directory = validate_project_directory(project_path);
  if (!directory) return std::move(directory).take_error();
  // Runs after the directory check, so a missing path reports "Path does not exist" rather than a
  // repository error.
  if (auto repository = ensure_git_repository(project_path); !repository) {
    return std::move(repository).take_error();
  }
  auto gh = find_github_cli();
  if (!gh) return std::move(gh).take_error();
  auto output = run_shell_output(
      *gh,
      {"issue", "list", "--state", "open", "--limit", std::to_string(clamp_issue_limit(limit)),
       "--json", "number,title,body,url,labels,assignees"},
      project_path);
  if (!output) return std::move(output).take_error();
  // A failed run has already returned gh's error text; only successful output reaches the parser.
  return parse_gh_issues(*output);
}

}  // namespace zarn

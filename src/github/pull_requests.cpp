/*
 * Reads pull requests through the gh program and turns its output into short answers.
 * extract_pr_url picks the address out of gh's printed text. summarize_check_rollup reduces a list
 * of check entries to one word. get_pr_status validates the folder, finds gh, runs `pr view`
 * there, parses the JSON, and feeds the rollup to summarize_check_rollup. The two local helpers
 * fold ASCII letter case so that comparisons ignore it.
 */
#include "github/pull_requests.h"

#include <algorithm>

#include "git/repository.h"
#include "git/runner.h"
#include "github/github_cli.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr std::string_view kFailedConclusions[] = {"FAILURE", "TIMED_OUT", "CANCELLED",
                                                   "ACTION_REQUIRED"};

// Gives an empty string for a non-object entry, a missing field or a non-string value, so such an
// entry neither fails nor pends; for example "timed_out" becomes "TIMED_OUT".
std::string upper_case_field(const Json& check, const char* field) {
  if (!check.is_object()) return {};
  const auto value = check.find(field);
  if (value == check.end() || !value->is_string()) return {};
  std::string text = value->get<std::string>();
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<std::string> extract_pr_url(const std::string& text) {
  const auto lines = split(text, '\n');
  // Walking backwards returns the last matching line; trim also drops the CR that a CR LF ending
  // leaves behind.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string_view candidate = trim(*line);
    if (candidate.starts_with("https://")) return std::string(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> summarize_check_rollup(const std::vector<Json>& checks) {
  if (checks.empty()) return std::nullopt;
  bool pending = false;
  for (const auto& check : checks) {
    const std::string conclusion = upper_case_field(check, "conclusion");
    // An empty conclusion never matches, and the first failing entry ends the loop even when an
    // earlier entry was still pending.
    if (std::find(std::begin(kFailedConclusions), std::end(kFailedConclusions), conclusion) !=
        std::end(kFailedConclusions)) {
      return "failing";
    }
    const std::string status = upper_case_field(check, "status");
    // A missing status is not pending, so an entry with neither field counts as passing.
    if (!status.empty() && status != "COMPLETED") pending = true;
  }
  return pending ? "pending" : "passing";
}

Result<PrStatus> get_pr_status(const std::string& project_path, const std::string& pr_url) {
  auto directory = validate_project_directory(project_path);
  if (!directory) return std::move(directory).take_error();
  auto gh = find_github_cli();
  if (!gh) return std::move(gh).take_error();
  auto output = run_shell_output(*gh, {"pr", "view", pr_url, "--json", "state,statusCheckRollup"},
                                 project_path);
  if (!output) return std::move(output).take_error();

  Json parsed;
  try {
    // Trimmed first because gh's output may carry surrounding blank lines or spaces.
    parsed = Json::parse(trim(*output));
  } catch (const Json::parse_error& error) {
    return Error{std::string("Unexpected gh output: ") + error.what()};
  }
  PrStatus status;
  // Kept when gh gives no string state; lower_case later makes it "open".
  status.state = "OPEN";
  if (parsed.is_object()) {
    if (const auto state = parsed.find("state"); state != parsed.end() && state->is_string()) {
      status.state = state->get<std::string>();
    }
    if (const auto rollup = parsed.find("statusCheckRollup");
        rollup != parsed.end() && rollup->is_array()) {
      // Only an array is summarized; any other rollup leaves checks empty.
      status.checks = summarize_check_rollup(rollup->get<std::vector<Json>>());
    }
  }
  status.state = lower_case(std::move(status.state));
  return status;
}

}  // namespace zarn

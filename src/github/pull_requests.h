// Reading pull requests through `gh`: the address gh prints, and the state and checks of a pull
// request the board tracks until it is merged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/records.h"
#include "util/result.h"

namespace zarn {

// The last line of the text that, trimmed, begins with "https://" (CR LF counts as a line end),
// whole and trimmed; nothing when no line does. gh prints notices around the address.
std::optional<std::string> extract_pr_url(const std::string& text);

// One word for a pull request's checks (gh's statusCheckRollup): null for none; "failing" as soon
// as a conclusion is FAILURE, TIMED_OUT, CANCELLED or ACTION_REQUIRED; else "pending" when some
// status is neither empty nor COMPLETED; else "passing". Letter case of the values is ignored.
std::optional<std::string> summarize_check_rollup(const std::vector<Json>& checks);

// The pull request's state in lower case ("OPEN" when gh gives none) and its checks summary.
// Validates the project folder (no repository check), finds gh and runs
// `gh pr view <url> --json state,statusCheckRollup` there. Messages: gh's error output trimmed;
// "Unexpected gh output: <parser message>".
Result<PrStatus> get_pr_status(const std::string& project_path, const std::string& pr_url);

}  // namespace zarn

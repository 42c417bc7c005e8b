// The records that cross the boundary between the core and the page, as command results and
// event payloads. Field names and their order are fixed: the page reads them by these exact
// names (note the mix of snake_case and camelCase), so each record lists its fields once, in
// RecordFields, and the generic to_json/from_json below walk that list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"

namespace zarn {

struct InstalledCli {
  std::string binary;
  std::string path;
  // Set when the tool was found but does not work: the first line of its error.
  std::optional<std::string> problem;
};

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};

struct GithubIssue {
  uint64_t number = 0;
  std::string title;
  std::string body;
  std::string url;
  std::vector<std::string> labels;
  std::optional<std::string> assignee;
};

struct StaleWorktree {
  std::string path;
  std::optional<std::string> branch;
  std::optional<std::string> card_id;
};

struct WorkspacePaths {
  std::string worktree_path;
  std::string agent_workspace;
};

struct DiffFileEntry {
  std::string path;
  std::string status;
  uint32_t additions = 0;
  uint32_t deletions = 0;
  std::string patch;
};

struct DiffReviewData {
  std::vector<DiffFileEntry> files;
  std::optional<std::string> status_summary;
};

struct DiffStats {
  uint32_t additions = 0;
  uint32_t deletions = 0;
  uint32_t files = 0;
};

struct WorktreeUpdateResult {
  bool merged = false;
  std::vector<std::string> conflicts;
};

struct BranchSyncStatus {
  uint32_t behind = 0;
  uint32_t ahead = 0;
  bool merge_in_progress = false;
  std::vector<std::string> conflicts;
  uint32_t remote_ahead_of_base = 0;
  std::optional<std::string> checked_remote;
};

struct PrStatus {
  std::string state;
  std::optional<std::string> checks;
};

struct AgentOutput {
  std::string card_id;
  std::string line;
};

struct AgentComplete {
  std::string card_id;
  bool success = false;
  std::string message;
  bool has_changes = false;
  bool cancelled = false;
  // What the tool itself reported about the run; empty when it gave no figure.
  std::optional<double> cost_usd;
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
};

struct PtyOutput {
  std::string card_id;
  std::string data;  // standard base64 of the bytes read
};

// One field of a record: its JSON name and the member it maps to.
template <typename Record, typename Member>
struct Field {
  std::string_view name;
  Member Record::*member;
};

// A field the JSON form leaves out while it is empty, and that is empty when the JSON lacks it.
template <typename Record, typename Member>
struct OmittedWhenEmpty {
  std::string_view name;
  std::optional<Member> Record::*member;
};

template <typename Record>
struct RecordFields;  // specialised below with `static constexpr auto fields = std::tuple{...}`

#define ZARN_RECORD(Record, ...)                            \
  template <>                                               \
  struct RecordFields<Record> {                             \
    using R = Record;                                       \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }

ZARN_RECORD(InstalledCli, Field{"binary", &R::binary}, Field{"path", &R::path},
            OmittedWhenEmpty{"problem", &R::problem});
ZARN_RECORD(DirEntry, Field{"name", &R::name}, Field{"path", &R::path},
            Field{"is_dir", &R::is_dir});
ZARN_RECORD(GithubIssue, Field{"number", &R::number}, Field{"title", &R::title},
            Field{"body", &R::body}, Field{"url", &R::url}, Field{"labels", &R::labels},
            Field{"assignee", &R::assignee});
ZARN_RECORD(StaleWorktree, Field{"path", &R::path}, Field{"branch", &R::branch},
            Field{"cardId", &R::card_id});
ZARN_RECORD(WorkspacePaths, Field{"worktree_path", &R::worktree_path},
            Field{"agent_workspace", &R::agent_workspace});
ZARN_RECORD(DiffFileEntry, Field{"path", &R::path}, Field{"status", &R::status},
            Field{"additions", &R::additions}, Field{"deletions", &R::deletions},
            Field{"patch", &R::patch});
ZARN_RECORD(DiffReviewData, Field{"files", &R::files}, Field{"statusSummary", &R::status_summary});
ZARN_RECORD(DiffStats, Field{"additions", &R::additions}, Field{"deletions", &R::deletions},
            Field{"files", &R::files});
ZARN_RECORD(WorktreeUpdateResult, Field{"merged", &R::merged}, Field{"conflicts", &R::conflicts});
ZARN_RECORD(BranchSyncStatus, Field{"behind", &R::behind}, Field{"ahead", &R::ahead},
            Field{"mergeInProgress", &R::merge_in_progress}, Field{"conflicts", &R::conflicts},
            Field{"remoteAheadOfBase", &R::remote_ahead_of_base},
            Field{"checkedRemote", &R::checked_remote});
ZARN_RECORD(PrStatus, Field{"state", &R::state}, Field{"checks", &R::checks});
ZARN_RECORD(AgentOutput, Field{"card_id", &R::card_id}, Field{"line", &R::line});
ZARN_RECORD(AgentComplete, Field{"card_id", &R::card_id}, Field{"success", &R::success},
            Field{"message", &R::message}, Field{"has_changes", &R::has_changes},
            Field{"cancelled", &R::cancelled}, OmittedWhenEmpty{"cost_usd", &R::cost_usd},
            OmittedWhenEmpty{"input_tokens", &R::input_tokens},
            OmittedWhenEmpty{"output_tokens", &R::output_tokens});
ZARN_RECORD(PtyOutput, Field{"card_id", &R::card_id}, Field{"data", &R::data});

#undef ZARN_RECORD

template <typename Record, typename Member>
void write_field(Json& json, const Record& record, const Field<Record, Member>& field) {
  json[std::string(field.name)] = record.*(field.member);
}

template <typename Record, typename Member>
void write_field(Json& json, const Record& record, const OmittedWhenEmpty<Record, Member>& field) {
  if (const auto& value = record.*(field.member)) json[std::string(field.name)] = *value;
}

template <typename Record, typename Member>
void read_field(const Json& json, Record& record, const Field<Record, Member>& field) {
  json.at(std::string(field.name)).get_to(record.*(field.member));
}

template <typename Record, typename Member>
void read_field(const Json& json, Record& record, const OmittedWhenEmpty<Record, Member>& field) {
  const auto found = json.find(std::string(field.name));
  if (found == json.end()) {
    (record.*(field.member)).reset();
  } else {
    record.*(field.member) = found->template get<Member>();
  }
}

template <typename Record, typename = decltype(RecordFields<Record>::fields)>
void to_json(Json& json, const Record& record) {
  json = Json::object();
  std::apply([&](const auto&... field) { (write_field(json, record, field), ...); },
             RecordFields<Record>::fields);
}

// Reads a record back; a missing field or a value of the wrong type throws Json's type_error or
// out_of_range, as nlohmann's own conversions do.
template <typename Record, typename = decltype(RecordFields<Record>::fields)>
void from_json(const Json& json, Record& record) {
  std::apply([&](const auto&... field) { (read_field(json, record, field), ...); },
             RecordFields<Record>::fields);
}

template <typename Record, typename = decltype(RecordFields<Record>::fields)>
bool operator==(const Record& a, const Record& b) {
  return std::apply(
      [&](const auto&... field) { return ((a.*(field.member) == b.*(field.member)) && ...); },
      RecordFields<Record>::fields);
}

}  // namespace zarn

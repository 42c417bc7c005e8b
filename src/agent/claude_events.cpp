/*
 * Reads events of one tool's JSON stream into a StreamReport. "assistant" events give text and
 * tool calls from message.content, "result" events give the run's totals and, when flagged, an
 * error; other types are ignored. Missing or mistyped fields are passed over by the checks, except
 * a non-boolean "is_error", whose throw lets AgentStream show the line as printed.
 */
#include "agent/stream_readers.h"

namespace zarn {
namespace {

// Each entry gives a tool name, the verb shown for it and the input field quoted after that verb;
// an empty field shows the verb alone.
constexpr ToolVerb kClaudeTools[] = {
    {"Edit", "Edit", "file_path"},    {"MultiEdit", "Edit", "file_path"},
    {"Write", "Write", "file_path"},  {"NotebookEdit", "Edit", "notebook_path"},
    {"Read", "Read", "file_path"},    {"Bash", "Run:", "command"},
    {"Glob", "Search", "pattern"},    {"Grep", "Search", "pattern"},
    {"WebFetch", "Fetch", "url"},     {"WebSearch", "Search the web:", "query"},
    {"Task", "Task:", "description"}, {"TodoWrite", "Update the to-do list", ""},
};

void read_message(const Json& event, StreamReport& report) {
  const auto message = event.find("message");
  if (message == event.end() || !message->is_object()) return;
  const auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return;
  // Parts of any other type are passed over.
  for (const Json& part : *content) {
    const std::string_view type = json_text(part, "type");
    if (type == "text") {
      report.say(json_text(part, "text"));
    } else if (type == "tool_use") {
      report.tool_call(kClaudeTools, json_text(part, "name"), part.value("input", Json::object()));
    }
  }
}

// The result event closes the run with its totals: they replace anything counted before.
void read_result(const Json& event, StreamReport& report) {
  if (const auto cost = event.find("total_cost_usd"); cost != event.end() && cost->is_number()) {
    report.usage.cost_usd = cost->get<double>();
  }
  if (const auto usage = event.find("usage"); usage != event.end() && usage->is_object()) {
    // Input counts the fresh and both cached token fields together, e.g. 100 + 2000 + 300 = 2400.
    // The value is set only when add gave it a count, so otherwise any earlier count stays.
    std::optional<uint64_t> input;
    for (const char* key :
         {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
      StreamReport::add(input, usage->value(key, Json()));
    }
    if (input) report.usage.input_tokens = input;
    if (const auto output = json_count(usage->value("output_tokens", Json()))) {
      report.usage.output_tokens = output;
    }
  }
  // value throws Json::exception if "is_error" exists but is not a boolean; AgentStream::end_line
  // catches it.
  if (event.value("is_error", false)) {
    const std::string_view result = json_text(event, "result");
    // An empty "result" text falls back to the event's "subtype".
    report.note_error(result.empty() ? json_text(event, "subtype") : result);
  }
}

}  // namespace

void read_claude_event(const Json& event, StreamReport& report) {
  const std::string_view type = json_text(event, "type");
  if (type == "assistant") {
    read_message(event, report);
  } else if (type == "result") {
    read_result(event, report);
  }
}

}  // namespace zarn

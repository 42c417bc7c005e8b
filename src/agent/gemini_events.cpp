/*
 * Turns one Gemini CLI JSON event into StreamReport calls. Assistant messages are said, and delta
 * fragments are appended with say_more. tool_use events become tool calls named through
 * kGeminiTools with their parameters, and error events are noted. The closing result event sets
 * the token totals and notes a failed status; other types and non-assistant messages are ignored.
 */
#include "agent/stream_readers.h"

namespace zarn {
namespace {

constexpr ToolVerb kGeminiTools[] = {
    {"write_file", "Write", "file_path"},
    {"replace", "Edit", "file_path"},
    {"read_file", "Read", "file_path"},
    {"read_many_files", "Read files", ""},
    {"run_shell_command", "Run:", "command"},
    {"glob", "Search", "pattern"},
    {"search_file_content", "Search", "pattern"},
    {"grep", "Search", "pattern"},
    {"list_directory", "List", "dir_path"},
    {"web_fetch", "Fetch", "prompt"},
    {"google_web_search", "Search the web:", "query"},
};

// The result event closes the run with its totals: they replace anything counted before.
void read_result(const Json& event, StreamReport& report) {
  const Json stats = event.value("stats", Json::object());
  // Only counts present in the stats overwrite earlier values, so a result without "input_tokens"
  // leaves the previous count in place.
  if (const auto input = json_count(stats.value("input_tokens", Json()))) {
    report.usage.input_tokens = input;
  }
  if (const auto output = json_count(stats.value("output_tokens", Json()))) {
    report.usage.output_tokens = output;
  }
  if (json_text(event, "status") == "error") {
    report.note_error(json_text(event.value("error", Json::object()), "message"));
  }
}

}  // namespace

void read_gemini_event(const Json& event, StreamReport& report) {
  const std::string_view type = json_text(event, "type");
  if (type == "message" && json_text(event, "role") == "assistant") {
    // A message without "delta" is treated as whole and said on its own rather than appended.
    if (event.value("delta", false)) {
      report.say_more(json_text(event, "content"));
    } else {
      report.say(json_text(event, "content"));
    }
  } else if (type == "tool_use") {
    report.tool_call(kGeminiTools, json_text(event, "tool_name"),
                     event.value("parameters", Json::object()));
  } else if (type == "error") {
    report.note_error(json_text(event, "message"));
  } else if (type == "result") {
    read_result(event, report);
  }
}

}  // namespace zarn

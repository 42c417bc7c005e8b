/*
 * Turns one event of an agent's JSON stream into calls on a StreamReport: text parts are said,
 * tool_use parts become tool calls looked up in kOpenCodeTools, step_finish parts add their token
 * and cost figures, and error events note an error. Events of any other type are ignored.
 */
#include "agent/stream_readers.h"

namespace zarn {
namespace {

// Passed whole to report.tool_call, which is given the part's tool name to look up here.
constexpr ToolVerb kOpenCodeTools[] = {
    {"write", "Write", "filePath"}, {"edit", "Edit", "filePath"},
    {"patch", "Edit", "filePath"},  {"read", "Read", "filePath"},
    {"bash", "Run:", "command"},    {"glob", "Search", "pattern"},
    {"grep", "Search", "pattern"},  {"list", "List", "path"},
    {"webfetch", "Fetch", "url"},   {"todowrite", "Update the to-do list", ""},
};

// A step's figures add to the run's: every step is a request of its own.
void read_step_finish(const Json& part, StreamReport& report) {
  const Json tokens = part.value("tokens", Json::object());
  const Json cache = tokens.value("cache", Json::object());
  StreamUsage& usage = report.usage;
  // Cache reads and writes count as input beside fresh input, and reasoning counts as output:
  // input 100, cache read 50 and cache write 10 add 160 to input_tokens.
  StreamReport::add(usage.input_tokens, tokens.value("input", Json()));
  StreamReport::add(usage.input_tokens, cache.value("read", Json()));
  StreamReport::add(usage.input_tokens, cache.value("write", Json()));
  StreamReport::add(usage.output_tokens, tokens.value("output", Json()));
  StreamReport::add(usage.output_tokens, tokens.value("reasoning", Json()));
  StreamReport::add(usage.cost_usd, part.value("cost", Json()));
}

void read_error(const Json& event, StreamReport& report) {
  const Json error = event.value("error", Json::object());
  const Json data = error.value("data", Json::object());
  const std::string_view message = json_text(data, "message");
  // An error that carries a non-empty data.message is noted by it; otherwise the error's name
  // stands in.
  report.note_error(message.empty() ? json_text(error, "name") : message);
}

}  // namespace

void read_opencode_event(const Json& event, StreamReport& report) {
  const std::string_view type = json_text(event, "type");
  // An event with no part gets an empty object here, so the lookups below still have an object to
  // read.
  const Json part = event.value("part", Json::object());
  if (type == "text") {
    report.say(json_text(part, "text"));
  } else if (type == "tool_use") {
    const Json state = part.value("state", Json::object());
    report.tool_call(kOpenCodeTools, json_text(part, "tool"), state.value("input", Json()));
  } else if (type == "step_finish") {
    read_step_finish(part, report);
  } else if (type == "error") {
    read_error(event, report);
  }
}

}  // namespace zarn

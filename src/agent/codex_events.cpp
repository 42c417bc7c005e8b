/*
 * Turns one Codex JSON event into calls on a StreamReport. read_codex_event dispatches on the
 * event's "type" and passes its "item" object to the started or completed reader. Started
 * commands, web searches and MCP calls become tool calls, and shell-wrapped commands are unwrapped
 * first. Completed agent messages and error items are said, and each file change becomes its own
 * Write, Delete or Edit call. Turn totals add to token usage, and failed turns or top-level errors
 * are noted as errors; other event types are ignored.
 */
#include "agent/stream_readers.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr ToolVerb kCodexTools[] = {
    {"command_execution", "Run:", "command"},
    {"web_search", "Search the web:", "query"},
};

// Codex runs every command through a shell ("/bin/bash -lc \"npm test\""): the command the user
// recognises is the quoted part.
constexpr std::string_view kShellWrappers[] = {"/bin/bash -lc ", "bash -lc ",   "/bin/zsh -lc ",
                                               "zsh -lc ",       "/bin/sh -c ", "sh -c "};

// Only the first wrapper that matches is removed, and quotes are stripped only when both ends
// carry the same one: "bash -lc 'ls -a'" gives ls -a, and a command without a wrapper comes back
// unchanged; escapes inside are left as they are.
std::string unwrapped_command(std::string_view command) {
  for (std::string_view wrapper : kShellWrappers) {
    if (!command.starts_with(wrapper)) continue;
    command.remove_prefix(wrapper.size());
    if (command.size() >= 2 && (command.front() == '"' || command.front() == '\'') &&
        command.back() == command.front()) {
      command = command.substr(1, command.size() - 2);
    }
    break;
  }
  return std::string(command);
}

void read_started_item(const Json& item, StreamReport& report) {
  const std::string_view type = json_text(item, "type");
  if (type == "command_execution") {
    // A fresh object holding only the unwrapped command replaces the item, so the argument shown
    // is "npm test" rather than the whole shell line.
    report.tool_call(kCodexTools, type,
                     Json{{"command", unwrapped_command(json_text(item, "command"))}});
  } else if (type == "web_search" || type == "mcp_tool_call") {
    report.tool_call(kCodexTools, type, item);
  }
}

void read_completed_item(const Json& item, StreamReport& report) {
  const std::string_view type = json_text(item, "type");
  if (type == "agent_message") {
    report.say(json_text(item, "text"));
  } else if (type == "file_change") {
    const auto changes = item.find("changes");
    if (changes == item.end() || !changes->is_array()) return;
    for (const Json& change : *changes) {
      const std::string_view kind = json_text(change, "kind");
      // Any kind other than "add" or "delete", a missing kind included, is reported as an edit.
      const std::string_view verb = kind == "add" ? "Write" : kind == "delete" ? "Delete" : "Edit";
      // A one-entry table is built for each change, so the lookup of "file_change" yields this
      // change's verb, with its argument taken from the change's "path".
      const ToolVerb verbs[] = {{"file_change", verb, "path"}};
      report.tool_call(verbs, "file_change", change);
    }
  } else if (type == "error") {
    // A warning the tool carries on after ("Model metadata ... not found"): shown, not the cause.
    report.say(json_text(item, "message"));
  }
}

}  // namespace

void read_codex_event(const Json& event, StreamReport& report) {
  const std::string_view type = json_text(event, "type");
  // Falls back to an empty object, so the readers always get an object even when the event carries
  // no item.
  const Json item = event.value("item", Json::object());
  if (type == "item.started") {
    read_started_item(item, report);
  } else if (type == "item.completed") {
    read_completed_item(item, report);
  } else if (type == "turn.completed") {
    const Json usage = event.value("usage", Json::object());
    // Counts come once per completed turn and go through StreamReport::add instead of being
    // assigned, unlike Gemini's closing totals.
    StreamReport::add(report.usage.input_tokens, usage.value("input_tokens", Json()));
    StreamReport::add(report.usage.output_tokens, usage.value("output_tokens", Json()));
  } else if (type == "turn.failed") {
    report.note_error(json_text(event.value("error", Json::object()), "message"));
  } else if (type == "error") {
    report.note_error(json_text(event, "message"));
  }
}

}  // namespace zarn

// StreamReport: what the reader of one tool's JSON event stream makes of the events. The reader
// (one per tool, stream_readers.h) calls say/tool_call/note_error for what the user should see,
// and sets or adds the usage figures the tool reported; the agent stream (agent_stream.h) hands
// the shown text on and keeps the rest for the run's end.
//
// Shown text is terminal text: every line ends with CR LF, as the card's terminal view expects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zarn {

// The figures a tool reported for a whole run; empty where it reported none.
struct StreamUsage {
  std::optional<double> cost_usd;
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
};

// How one of a tool's own tools is shown: "<verb> <the input named by detail>", for example
// {"Bash", "Run:", "command"} shows "Run: npm test". A detail that names a path is shown
// relative to the run's working folder.
struct ToolVerb {
  std::string_view tool;
  std::string_view verb;
  std::string_view detail;
};

class StreamReport {
 public:
  explicit StreamReport(std::string working_directory);

  // A finished piece of the assistant's text, shown on lines of its own.
  void say(std::string_view text);
  // A piece of text that the next piece continues (a streamed reply): shown at once, and its
  // line is ended before anything else is shown.
  void say_more(std::string_view text);
  // One line for a call of `tool`: its verb and detail from `verbs` when listed there, else the
  // tool's own name.
  void tool_call(std::span<const ToolVerb> verbs, std::string_view tool, const Json& input);
  // Shows "Error: <first line of message>" and keeps that line as the run's error line (the
  // newest one wins: a tool's last error is the one that ended it).
  void note_error(std::string_view message);
  // Plain text the stream carried outside its events: shown unchanged.
  void show_raw(std::string_view text);

  // Adds to a figure, starting it at zero when it was empty.
  static void add(std::optional<uint64_t>& figure, const Json& value);
  static void add(std::optional<double>& figure, const Json& value);

  StreamUsage usage;
  std::optional<std::string> error_line;

  // Moves the text shown since the last call onto the end of `out`.
  void take_shown(std::string& out);
  // The stream has ended: a line left open by say_more is ended.
  void end_of_stream() { end_open_line(); }

 private:
  void end_open_line();
  void show_line(std::string_view line);

  std::string working_directory_;
  std::string shown_;
  bool line_open_ = false;
};

// The number in `value` when it is a non-negative number, else nothing.
std::optional<uint64_t> json_count(const Json& value);

// The string at `key` of an object, or empty.
std::string_view json_text(const Json& object, std::string_view key);

}  // namespace zarn

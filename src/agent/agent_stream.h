// AgentStream: the output filter of every headless run. Lines that are JSON events of the tool's
// stream go to the tool's reader (stream_readers.h), which turns them into readable text and
// usage; everything else passes through as printed, at once, so a question without a line feed
// is not held back. Along the way it keeps the tool's own error line for the failure message:
// the newest error event, or the newest plain line that reads as an error ("Error: …",
// "fatal: …", the first line of a Rust panic).
//
// Without a reader (a tool with no event stream) nothing is rewritten; only the error line is
// kept. An event line longer than kEventLineLimit is dropped, unshown; one nested deeper than
// the doors' limit (core/json_nesting.h) is shown as printed, unparsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/stream_readers.h"
#include "agent/stream_report.h"
#include "pty/output_filter.h"

namespace zarn {

inline constexpr size_t kEventLineLimit = 16 * 1024 * 1024;

class AgentStream : public OutputFilter {
 public:
  // `working_directory` is where the tool runs; paths below it are shown relative to it.
  AgentStream(EventReader reader, std::string working_directory);

  void feed(std::string_view bytes, std::string& shown) override;
  void finish(std::string& shown) override;

  const StreamUsage& usage() const { return report_.usage; }
  const std::optional<std::string>& error_line() const { return report_.error_line; }

 private:
  // The line in `line_` has ended (or the output has).
  void end_line();
  void check_plain_line(std::string_view line);

  EventReader reader_;
  StreamReport report_;
  std::string line_;  // the current line: held whole when it is an event, else its first part
  bool at_line_start_ = true;
  bool holding_event_ = false;
  bool dropping_ = false;  // an event line past the limit, skipped to its end
};

// Whether a plain line of output reads as the tool's own error line.
bool is_error_line(std::string_view line);

}  // namespace zarn

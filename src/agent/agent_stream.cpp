/*
 * Splits a tool's output into pieces as bytes arrive, each ending at a line feed or at the end of
 * the read. When a reader exists, a line whose first byte is '{' is held whole until it ends and
 * is then parsed as an event. Any other piece goes to the report at once, and its first
 * kPlainLineKept bytes are kept so the line can be tested as an error line. end_line resets the
 * per-line state, so feed can take reads of any size and finish closes a line left open.
 */
#include "agent/agent_stream.h"

#include <cstring>

#include "core/json_nesting.h"
#include "pty/ansi.h"
#include "util/text.h"

namespace zarn {
namespace {

// Enough of a plain line to judge it and to quote it.
constexpr size_t kPlainLineKept = 4096;

// These must begin the trimmed, ANSI-stripped line; "Error " with a space also catches forms like
// "Error [code]".
constexpr std::string_view kErrorLineStarts[] = {"Error:", "error:", "ERROR:", "Error ",
                                                 "fatal:", "Fatal:", "FATAL:", "panic:"};
// These may appear anywhere, because a panic line begins with the thread's name rather than a
// fixed word.
constexpr std::string_view kErrorLineParts[] = {"panicked at", "[API Error:"};

}  // namespace

bool is_error_line(std::string_view line) {
  for (std::string_view start : kErrorLineStarts) {
    if (line.starts_with(start)) return true;
  }
  for (std::string_view part : kErrorLineParts) {
    if (line.find(part) != std::string_view::npos) return true;
  }
  return false;
}

AgentStream::AgentStream(EventReader reader, std::string working_directory)
    : reader_(reader), report_(std::move(working_directory)) {}

void AgentStream::feed(std::string_view bytes, std::string& shown) {
  while (!bytes.empty()) {
    if (at_line_start_) {
      // This is decided only on a line's first byte; later pieces of the same line in later reads
      // keep the choice.
      holding_event_ = reader_ != nullptr && bytes.front() == '{';
      at_line_start_ = false;
    }
    const size_t end = bytes.find('\n');
    const size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    const std::string_view piece = bytes.substr(0, length);
    bytes.remove_prefix(length);
    if (holding_event_) {
      // Once a held event would pass the limit, everything held so far is freed and the rest up to
      // the line feed is skipped.
      if (!dropping_ && line_.size() + piece.size() > kEventLineLimit) {
        dropping_ = true;
        line_.clear();
      }
      if (!dropping_) line_ += piece;
    } else {
      report_.show_raw(piece);
      // Example: a 10000-byte plain line keeps only its first 4096 bytes for the error test,
      // though all 10000 are shown.
      if (line_.size() < kPlainLineKept) {
        line_.append(piece.substr(0, kPlainLineKept - line_.size()));
      }
    }
    if (end != std::string_view::npos) end_line();
  }
  report_.take_shown(shown);
}

void AgentStream::finish(std::string& shown) {
  // Output ending without a line feed still has its last line judged.
  if (!at_line_start_) end_line();
  report_.end_of_stream();
  report_.take_shown(shown);
}

void AgentStream::end_line() {
  if (holding_event_ && !dropping_) {
    bool read = false;
    // A line nested deeper than any door takes would overflow the stack while parsed.
    Json event = check_json_nesting(line_) ? Json::parse(line_, nullptr, false) : Json();
    // With exceptions turned off, parse gives a discarded value on bad input, which is no object,
    // so the line is shown raw.
    if (event.is_object()) {
      try {
        // The reader may throw Json::exception on a field of the wrong type; `read` then stays
        // false.
        reader_(event, report_);
        read = true;
      } catch (const Json::exception&) {
        // An event of an unexpected shape: shown as printed, like any line that is no event.
      }
    }
    // A dropped line never reaches this point, because dropping_ excludes it above.
    if (!read) report_.show_raw(line_);
  } else if (!holding_event_) {
    check_plain_line(line_);
  }
  line_.clear();
  at_line_start_ = true;
  holding_event_ = false;
  dropping_ = false;
}

void AgentStream::check_plain_line(std::string_view line) {
  std::string clean;
  strip_ansi_into(line, clean);
  const std::string_view text = trim(clean);
  if (is_error_line(text)) report_.error_line = std::string(text);
}

}  // namespace zarn

/*
 * Builds the terminal text that a stream reader shows, and the usage figures it counts. Each
 * whole-line method first ends a line that say_more left open, so streamed text never shares a
 * line with what follows. Shown text gathers in shown_ until take_shown moves it out. A tool call
 * becomes one short line, with paths under the working folder made relative. The free helpers
 * return nothing or empty for any missing or mistyped JSON value.
 */
#include "agent/stream_report.h"

#include "util/text.h"

namespace zarn {
namespace {

constexpr size_t kDetailLimit = 160;

std::string_view first_line(std::string_view text) {
  text = trim(text);
  // Trimming first keeps leading blank lines from giving an empty first line; with no newline,
  // find returns npos and the whole text is kept.
  return text.substr(0, text.find('\n'));
}

// The detail of a tool line: its first line, shortened to kDetailLimit bytes on a character edge;
// an ellipsis marks what was left out.
std::string one_line_detail(std::string_view text) {
  std::string line(first_line(text));
  // A first line shorter than the trimmed whole means more lines followed it.
  const bool more_lines = line.size() < trim(text).size();
  if (line.size() <= kDetailLimit) return more_lines ? line + " \u2026" : line;
  size_t cut = kDetailLimit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "\u2026";
}

bool names_a_path(std::string_view key) {
  return key.ends_with("path") || key.ends_with("Path");
}

}  // namespace

StreamReport::StreamReport(std::string working_directory)
    : working_directory_(std::move(working_directory)) {
  // Trailing slashes are dropped so that tool_call's prefix test adds exactly one; a lone "/" is
  // kept by the size check.
  while (working_directory_.size() > 1 && working_directory_.back() == '/') {
    working_directory_.pop_back();
  }
}

void StreamReport::end_open_line() {
  if (!line_open_) return;
  shown_ += "\r\n";
  line_open_ = false;
}

void StreamReport::show_line(std::string_view line) {
  end_open_line();
  shown_ += line;
  shown_ += "\r\n";
}

void StreamReport::say(std::string_view text) {
  text = trim(text);
  if (text.empty()) return;
  for (const auto& line : split(text, '\n')) {
    std::string_view kept = line;
    // Text split from CR LF input loses its CR here, since show_line adds its own CR LF.
    if (kept.ends_with('\r')) kept.remove_suffix(1);
    show_line(kept);
  }
}

void StreamReport::say_more(std::string_view text) {
  if (text.empty()) return;
  // LF becomes CR LF and bare CRs are dropped, so a reply streamed in pieces keeps the terminal's
  // line endings.
  for (char c : text) {
    if (c == '\n') {
      shown_ += "\r\n";
    } else if (c != '\r') {
      shown_ += c;
    }
  }
  // The line stays open unless the piece ended with a newline, and the next whole line then starts
  // on a fresh line.
  line_open_ = text.back() != '\n';
}

void StreamReport::tool_call(std::span<const ToolVerb> verbs, std::string_view tool,
                             const Json& input) {
  for (const ToolVerb& verb : verbs) {
    if (verb.tool != tool) continue;
    // A non-object input, or a missing or non-string detail, leaves the detail empty, and the verb
    // is shown alone.
    std::string detail(input.is_object() ? json_text(input, verb.detail) : std::string_view());
    if (names_a_path(verb.detail) && !working_directory_.empty() &&
        detail.starts_with(working_directory_ + "/")) {
      detail.erase(0, working_directory_.size() + 1);
    }
    detail = one_line_detail(detail);
    show_line(detail.empty() ? std::string(verb.verb) : std::string(verb.verb) + " " + detail);
    return;
  }
  show_line(tool);
}

void StreamReport::note_error(std::string_view message) {
  const std::string line = "Error: " + std::string(first_line(message));
  show_line(line);
  // Replaces any earlier error line.
  error_line = line;
}

void StreamReport::show_raw(std::string_view text) {
  if (text.empty()) return;
  end_open_line();
  shown_ += text;
}

void StreamReport::add(std::optional<uint64_t>& figure, const Json& value) {
  // A value that is not a count leaves the figure as it was, even when it is empty.
  if (const auto count = json_count(value)) figure = figure.value_or(0) + *count;
}

void StreamReport::add(std::optional<double>& figure, const Json& value) {
  // Negative or non-numeric costs are ignored.
  if (value.is_number() && value.get<double>() >= 0) {
    figure = figure.value_or(0) + value.get<double>();
  }
}

void StreamReport::take_shown(std::string& out) {
  out += shown_;
  shown_.clear();
}

std::optional<uint64_t> json_count(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Signed integers count only when they are non-negative; floating-point numbers never count.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

std::string_view json_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_string()) return {};
  // The view points into the Json object, so it is valid only while that object lives unchanged.
  return found->get_ref<const std::string&>();
}

}  // namespace zarn

/*
 * Strips carriage returns and terminal escape sequences from raw output. It copies the plain runs
 * between them and skips each sequence according to the character after the ESC; strip_ansi wraps
 * strip_ansi_into with a fresh buffer.
 */
#include "pty/ansi.h"

#include "util/text.h"

namespace zarn {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

size_t find_escape_or_return(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == kEscape || text[i] == '\r') return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  strip_ansi_into(text, out);
  return out;
}

void strip_ansi_into(std::string_view text, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    // Plain text between control characters is copied in runs: most lines have none at all.
    const size_t special = find_escape_or_return(text, i);
    if (special == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, special - i));
    i = special;
    if (text[i] == '\r') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    const char kind = text[i + 1];
    if (kind == '[') {
      size_t end = i + 2;
      while (end < text.size() && (text[end] < '@' || text[end] > '~')) ++end;
      // When no final character is found, end equals text.size(), so i passes the end of the text,
      // the loop stops, and the rest of the text is dropped.
      i = end + 1;
    } else if (kind == ']') {
      size_t end = i + 2;
      while (end < text.size() && text[end] != kBell && text[end] != kEscape) ++end;
      i = end + 1;
    } else if (kind == kEscape) {
      i += 2;
    } else {
      // Only the ESC is skipped here; the next character is examined again on the next pass, so a
      // carriage return right after the ESC is still removed.
      ++i;
    }
  }
}

bool is_json_object_line(std::string_view line) {
  const std::string_view trimmed = trim(line);
  return !trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}';
}

}  // namespace zarn

/*
 * Holds the out-of-line parts of AgentLines. Trimming skips Unicode decoding when both ends are
 * ASCII, and tail reads the six-slot ring of kept lines back in order.
 */
#include "pty/agent_lines.h"

namespace zarn {

std::string_view AgentLines::trim_fast(std::string_view text) {
  const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  // Unicode white space (a no-break space, say) is never ASCII; leave those ends to trim().
  if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                        static_cast<unsigned char>(text.back()) >= 0x80)) {
    return trim(text);
  }
  return text;
}

std::vector<std::string> AgentLines::tail() const {
  std::vector<std::string> lines;
  const size_t count = std::min(kept_, kFailureTailLines);
  for (size_t i = kept_ - count; i < kept_; ++i) {
    std::string_view line = tail_[i % kFailureTailLines];
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace zarn

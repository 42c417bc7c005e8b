// AgentLines: turns the output of a headless agent run into log lines.
//
// Bytes are fed chunk by chunk; each chunk is decoded on its own (invalid UTF-8, a character cut
// between two reads included, becomes U+FFFD). Every complete line (up to and including its line
// feed) is cleaned with strip_ansi and, unless it is blank or a JSON object line, handed to the
// sink and kept in the transcript's tail. finish() treats the text left without a line feed as
// a last line, and flush_partial() does the same at any time. Only the last kFailureTailLines lines
// are kept: the run's end needs no more, and a run that prints for hours must not grow without
// bound. The buffers are reused from line to line, so a steady stream of output allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pty/ansi.h"
#include "util/text.h"

namespace zarn {

inline constexpr size_t kFailureTailLines = 6;

class AgentLines {
 public:
  // `sink` is called with each kept line (std::string_view, valid only during the call).
  template <typename Sink>
  void feed(std::string_view bytes, Sink&& sink) {
    append_utf8_lossy(bytes, pending_);
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      process(std::string_view(pending_).substr(start, end + 1 - start), sink);
    }
    pending_.erase(0, start);
  }

  template <typename Sink>
  void finish(Sink&& sink) {
    if (!pending_.empty()) process(pending_, sink);
    pending_.clear();
  }

  // Whether text without a line feed waits for the rest of its line.
  bool has_partial() const { return !pending_.empty(); }

  // Treats the waiting text as a line of its own (a question printed without a line feed must
  // not wait for the next line); what follows it starts a new line.
  template <typename Sink>
  void flush_partial(Sink&& sink) {
    finish(sink);
  }

  // The kept lines, oldest first, without their line feeds (and without a carriage return
  // before it).
  std::vector<std::string> tail() const;

 private:
  template <typename Sink>
  void process(std::string_view raw_line, Sink& sink) {
    strip_ansi_into(raw_line, line_);
    const std::string_view trimmed = trim_fast(line_);
    if (trimmed.empty() || (trimmed.front() == '{' && trimmed.back() == '}')) return;
    tail_[kept_ % kFailureTailLines] = line_;
    ++kept_;
    sink(std::string_view(line_));
  }

  // trim(), with the common all-ASCII ends handled without decoding.
  static std::string_view trim_fast(std::string_view text);

  std::string pending_;
  std::string line_;
  std::array<std::string, kFailureTailLines> tail_;
  size_t kept_ = 0;  // lines kept so far; the newest is at (kept_ - 1) % kFailureTailLines
};

}  // namespace zarn

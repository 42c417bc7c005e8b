/*
 * Tests ANSI stripping, the JSON-line check, how AgentLines cuts lines and keeps its tail, and
 * OutputBuffer's byte limit, each by feeding known input and comparing the exact result.
 */
#include "pty/ansi.h"

#include <gtest/gtest.h>

#include "pty/agent_lines.h"
#include "pty/output_buffer.h"

namespace zarn {
namespace {

TEST(StripAnsi, RemovesControlSequencesAndCarriageReturns) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"\x1b[32mok\x1b[0m\r\n", "ok\n"},
      {"plain text\n", "plain text\n"},
      {"a\rb\r", "ab"},
      {"\x1b]0;window title\x07"
       "after",
       "after"},
      {"\x1b]8;;http://x\x1b\\link", "\\link"},  // the ESC ends the command; "\" stays text
      {"\x1b\x1b[31mred", "[31mred"},            // ESC ESC: the "[" is ordinary text
      {"\x1b(Bx", "(Bx"},                        // other character: only the ESC goes
      {"\x1b\rx", "x"},                          // ... and a carriage return after it goes too
      {"end\x1b", "end"},
      {"\x1b[12;", ""},    // unterminated control sequence swallows the rest
      {"\x1b]title", ""},  // unterminated command too
      {"\x1b[?25h\x1b[2Kdone", "done"},
      {"caf\xc3\xa9 \x1b[1m\xe2\x9c\x93\x1b[0m", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(strip_ansi(input), expected) << "input: " << input;
  }
}

TEST(JsonObjectLine, OnlyWholeObjectsAfterTrimming) {
  EXPECT_TRUE(is_json_object_line("{\"type\":\"event\"}\n"));
  EXPECT_TRUE(is_json_object_line("  {}  "));
  EXPECT_FALSE(is_json_object_line("{ starts like one\n"));
  EXPECT_FALSE(is_json_object_line("ends like one }"));
  EXPECT_FALSE(is_json_object_line(""));
}

// Feeds every chunk into the same AgentLines and then calls finish, so a last line without a line
// feed is emitted too; the sink copies each view because it is valid only during the call.
std::vector<std::string> feed_all(AgentLines& lines, const std::vector<std::string>& chunks) {
  std::vector<std::string> emitted;
  const auto sink = [&](std::string_view line) { emitted.emplace_back(line); };
  for (const auto& chunk : chunks) lines.feed(chunk, sink);
  lines.finish(sink);
  return emitted;
}

TEST(AgentLines, CutsCleansAndFiltersAcrossChunks) {
  AgentLines lines;
  // "ok" is split across two chunks. The JSON line and the line made of a space, a UTF-8 no-break
  // space and a space are dropped, and only the no-break space needs the full trim. "{ half" stays
  // because it does not end in "}".
  const auto emitted = feed_all(
      lines, {"\x1b[32mo", "k\x1b[0m\r\n{\"a\":1}\n \xc2\xa0 \r\n{ half", "\nla", "st line"});
  EXPECT_EQ(emitted, (std::vector<std::string>{"ok\n", "{ half\n", "last line"}));
}

TEST(AgentLines, TailKeepsTheLastSixLinesWithoutLineFeeds) {
  AgentLines lines;
  std::string text;
  // Nine lines overflow the six-slot ring, so the three oldest are overwritten.
  for (int i = 1; i <= 9; ++i) text += "line " + std::to_string(i) + "\r\n";
  feed_all(lines, {text});
  EXPECT_EQ(lines.tail(),
            (std::vector<std::string>{"line 4", "line 5", "line 6", "line 7", "line 8", "line 9"}));
}

TEST(OutputBuffer, KeepsExactlyTheNewestBytesWhateverTheChunking) {
  std::string stream;
  for (int i = 0; stream.size() < 3000; ++i) stream += std::to_string(i) + ",";
  // Chunk sizes below, at and above the 1000-byte capacity, and one larger than the whole stream,
  // must all leave the same last 1000 bytes.
  for (size_t chunk : {1u, 7u, 100u, 999u, 1000u, 1001u, 5000u}) {
    OutputBuffer buffer(1000);
    for (size_t at = 0; at < stream.size(); at += chunk) {
      buffer.append(std::string_view(stream).substr(at, chunk));
    }
    EXPECT_EQ(buffer.contents(), stream.substr(stream.size() - 1000)) << "chunk " << chunk;
  }
  OutputBuffer small(1000);
  small.append("abc");
  small.append("def");
  EXPECT_EQ(small.contents(), "abcdef");
}

}  // namespace
}  // namespace zarn

/*
 * Tests AgentStream against recorded event streams and hand-written output, always delivered the
 * way a terminal would: line feeds turned into CR LF, in reads of seven bytes, so lines and events
 * are split across reads. Each case checks what is shown, the usage totals and the kept error
 * line. A last test checks add_stream_flags and find_stream_format.
 */
#include "agent/agent_stream.h"

#include <gtest/gtest.h>

#include "agent/stream_formats.h"
#include "support/test_support.h"

namespace zarn {
namespace {

// Where the recorded runs worked; their paths are shown relative to it.
constexpr const char* kRecordedFolder = "/tmp/zarn-run/work";

// Fixture names carry the tool, its version and whether the run succeeded or was rejected.
std::string recorded_stream(const std::string& name) {
  return testing::read_file(std::string(ZARN_FIXTURES_DIR) + "/agent-streams/" + name);
}

// What the card's terminal delivers: line feeds turned into CR LF, in reads of awkward sizes.
std::string shown_through_terminal(AgentStream& stream, std::string_view printed) {
  std::string terminal;
  for (char c : printed) {
    // Each LF gets a CR before it, which is why every expected shown line ends in "\r\n".
    if (c == '\n') terminal += '\r';
    terminal += c;
  }
  std::string shown;
  // Seven bytes rarely line up with line ends. Example: a 20-byte line at offset 5 arrives across
  // the reads starting at 0, 7, 14 and 21.
  for (size_t at = 0; at < terminal.size(); at += 7) {
    stream.feed(std::string_view(terminal).substr(at, 7), shown);
  }
  // finish flushes a last line that has no line feed.
  stream.finish(shown);
  return shown;
}

// One recorded run with everything expected from it; usage fields left unset mean the stream never
// reported them.
struct RecordedRun {
  const char* fixture;
  const char* tool;
  std::string shown;
  StreamUsage usage;
  std::optional<std::string> error_line;
};

// A plain line printed before the events; it passes through unchanged at the start of both of that
// tool's runs.
const std::string kCodexWarning =
    "Model metadata for `standin-model` not found. Defaulting to fallback metadata; this can "
    "degrade performance and cause issues.\r\n";
const std::string kCodexRefusal =
    "unexpected status 401 Unauthorized: Incorrect API key provided: rejected***. You can find "
    "your API key at https://platform.openai.com/account/api-keys., url: "
    "http://127.0.0.1:42841/v1/responses";

// Five lines, numbered 1/5 through 5/5, each wrapping kCodexRefusal and ending in CR LF.
std::string codex_retries() {
  std::string text;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    text += "Error: Reconnecting... " + std::to_string(attempt) + "/5 (" + kCodexRefusal + ")\r\n";
  }
  return text;
}

TEST(AgentStream, TurnsEachToolsRecordedStreamIntoTextAndExactUsage) {
  // Where a run prints several error lines, the newest one is expected. In the fourth case that is
  // the final "Error: " line, not the reconnect lines before it, and {} expects no usage at all.
  const RecordedRun runs[] = {
      {"claude-2.1.348-ok.jsonl",
       "claude",
       "Write conformance.txt\r\nDone: conformance.txt is written.\r\n",
       {0.01096, 2400, 68},
       std::nullopt},
      {"claude-2.1.348-rejected.jsonl",
       "claude",
       "Invalid API key \u00b7 Fix external API key\r\n"
       "Error: Invalid API key \u00b7 Fix external API key\r\n",
       {0.0, 0, 0},
       "Error: Invalid API key \u00b7 Fix external API key"},
      {"codex-0.177.3-ok.jsonl",
       "codex",
       kCodexWarning + "Run: printf '%s' 'written through the stand-in model server \u2026\r\n"
                       "Done: conformance.txt is written.\r\n",
       {std::nullopt, 2400, 68},
       std::nullopt},
      {"codex-0.177.3-rejected.jsonl",
       "codex",
       kCodexWarning + codex_retries() + "Error: " + kCodexRefusal + "\r\nError: " + kCodexRefusal +
           "\r\n",
       {},
       "Error: " + kCodexRefusal},
      {"opencode-1.19.5-ok.jsonl",
       "opencode",
       "Write conformance.txt\r\nDone: conformance.txt is written.\r\n",
       {0.0, 2400, 68},
       std::nullopt},
      {"opencode-1.19.5-rejected.jsonl",
       "opencode",
       "Error: Incorrect API key provided: rejected***. You can find your API key at "
       "https://platform.openai.com/account/api-keys.\r\n",
       {},
       "Error: Incorrect API key provided: rejected***. You can find your API key at "
       "https://platform.openai.com/account/api-keys."},
      {"gemini-0.72.0-ok.jsonl",
       "gemini",
       "Write conformance.txt\r\nDone: conformance.txt is written.\r\n",
       {std::nullopt, 3600, 102},
       std::nullopt},
      {"gemini-0.72.0-rejected.jsonl",
       "gemini",
       "Error: [API Error: API key not valid. Please pass a valid API key.]\r\n",
       {std::nullopt, 0, 0},
       "Error: [API Error: API key not valid. Please pass a valid API key.]"},
  };
  // The fixture is named in any failure, and each run gets a fresh AgentStream because usage and
  // the error line build up over a stream.
  for (const RecordedRun& run : runs) {
    SCOPED_TRACE(run.fixture);
    const StreamFormat* format = find_stream_format(run.tool);
    ASSERT_NE(format, nullptr);
    // kRecordedFolder must match where the recorded runs worked, or paths would not be shown
    // relative.
    AgentStream stream(format->reader, kRecordedFolder);
    EXPECT_EQ(shown_through_terminal(stream, recorded_stream(run.fixture)), run.shown);
    EXPECT_EQ(stream.usage().cost_usd, run.usage.cost_usd);
    EXPECT_EQ(stream.usage().input_tokens, run.usage.input_tokens);
    EXPECT_EQ(stream.usage().output_tokens, run.usage.output_tokens);
    EXPECT_EQ(stream.error_line(), run.error_line);
  }
}

TEST(AgentStream, PlainTextPassesAtOnceAndItsErrorLineIsKept) {
  const StreamFormat* claude = find_stream_format("claude");
  AgentStream stream(claude->reader, "/w");
  std::string shown;
  // A question without a line feed is shown before its line ends.
  stream.feed("Paste your code here: ", shown);
  EXPECT_EQ(shown, "Paste your code here: ");
  shown.clear();
  // The event begun at the end of this read is held, so only the two complete lines are shown.
  stream.feed("\r\n{not an event\r\n{\"type\":\"assistant\",\"message\":{\"content\":[", shown);
  EXPECT_EQ(shown, "\r\n{not an event\r\n") << "a line that is no event is shown as printed";
  shown.clear();
  stream.feed("{\"type\":\"tool_use\",\"name\":\"Bash\",\"input\":{\"command\":\"npm test\"}},",
              shown);
  stream.feed(
      "{\"type\":\"tool_use\",\"name\":\"Edit\",\"input\":{\"file_path\":\"/w/src/app.py\"}},",
      shown);
  stream.feed(
      "{\"type\":\"tool_use\",\"name\":\"Read\",\"input\":{\"file_path\":\"/elsewhere/x\"}},",
      shown);
  stream.feed("{\"type\":\"tool_use\",\"name\":\"Mystery\",\"input\":{}}]}}\r\n", shown);
  // Paths under "/w" lose that prefix, a path outside it stays whole, and a tool without an entry
  // shows only its name.
  EXPECT_EQ(shown, "Run: npm test\r\nEdit src/app.py\r\nRead /elsewhere/x\r\nMystery\r\n");
  shown.clear();
  // The colour codes are stripped before matching. The panic line is incomplete here, so only the
  // first line has been judged so far.
  stream.feed("\x1b[31mError: the model is overloaded\x1b[0m\r\nthread 'main' panicked at", shown);
  EXPECT_EQ(stream.error_line(), "Error: the model is overloaded");
  stream.feed(" src/main.rs:3:5:\r\nnote: run with RUST_BACKTRACE=1\r\n", shown);
  // The panic line, once ended, replaces the older error line; the "note:" line that follows does
  // not read as an error.
  EXPECT_EQ(stream.error_line(), "thread 'main' panicked at src/main.rs:3:5:");
  // Parts a reader does not know are passed over; an event whose fields have types the reader
  // cannot take is shown as printed rather than lost.
  shown.clear();
  // A content part without a "type" is passed over, so nothing is shown.
  stream.feed("{\"type\":\"assistant\",\"message\":{\"content\":[7]}}\r\n", shown);
  EXPECT_EQ(shown, "");
  // A non-boolean "is_error" makes the reader throw, so the line is shown exactly as printed.
  stream.feed("{\"type\":\"result\",\"is_error\":\"yes\"}\r\n", shown);
  EXPECT_EQ(shown, "{\"type\":\"result\",\"is_error\":\"yes\"}\r\n");
}

// 200000 levels of brackets fail the nesting check, so the line is never parsed. At about 400 KB
// it is under kEventLineLimit and so is shown rather than dropped.
TEST(AgentStream, ALineNestedTooDeeplyIsShownAsPrintedWithoutACrash) {
  AgentStream stream(find_stream_format("claude")->reader, "/w");
  const std::string deep = "{\"type\":\"assistant\",\"message\":" + std::string(200000, '[') +
                           std::string(200000, ']') + "}\r\n";
  std::string shown;
  stream.feed(deep, shown);
  stream.finish(shown);
  EXPECT_EQ(shown, deep);
}

// With no reader, even a line starting with '{' is plain text: it is shown, counts no usage, and
// the "fatal:" line is kept.
TEST(AgentStream, WithoutAReaderNothingIsRewritten) {
  AgentStream stream(nullptr, "/w");
  const std::string printed = "{\"type\":\"result\",\"total_cost_usd\":1}\r\nfatal: no repo\r\n";
  std::string shown;
  stream.feed(printed, shown);
  stream.finish(shown);
  EXPECT_EQ(shown, printed);
  EXPECT_EQ(stream.usage().cost_usd, std::nullopt);
  EXPECT_EQ(stream.error_line(), "fatal: no repo");
}

// Flags are added only for a matching first word and subcommand; a command that already sets an
// output format, uses another subcommand, or only starts with the binary's name is left as it is.
TEST(StreamFormats, AddTheToolsStreamFlagsOnlyWhereTheyBelong) {
  struct Case {
    const char* binary;
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"codex", "/opt/bin/codex exec -C '/w' -", "/opt/bin/codex exec --json -C '/w' -"},
      {"codex", "codex exec --json -", "codex exec --json -"},
      {"codex", "codex review -", "codex review -"},
      {"codex", "codexx exec -", "codexx exec -"},
      {"opencode", "opencode run \"x\" --dir \"/w\"",
       "opencode run --format json \"x\" --dir \"/w\""},
      {"opencode", "opencode run --format=default x", "opencode run --format=default x"},
      {"gemini", "gemini --approval-mode=yolo -p \"x\"",
       "gemini --output-format stream-json --approval-mode=yolo -p \"x\""},
      {"gemini", "gemini -p x --output-format json", "gemini -p x --output-format json"},
      {"claude", "/opt/bin/claude -p x",
       "/opt/bin/claude --output-format stream-json --verbose -p x"},
  };
  for (const auto& [binary, command, expected] : cases) {
    // The program is given as a full path when the command uses one, so that its first word
    // matches.
    const std::string program = std::string(command).starts_with("/opt/bin/")
                                    ? "/opt/bin/" + std::string(binary)
                                    : std::string(binary);
    EXPECT_EQ(add_stream_flags(command, program, *find_stream_format(binary)), expected);
  }
  // A tool without a stream format has none to find.
  EXPECT_EQ(find_stream_format("aider"), nullptr);
}

}  // namespace
}  // namespace zarn

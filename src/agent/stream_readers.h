// The readers of the agent tools' JSON event streams, one per tool (claude_events.cpp,
// codex_events.cpp, opencode_events.cpp, gemini_events.cpp). Each takes one event (one JSON
// object line of the stream) and tells the report what to show and what the tool counted.
// Events a reader does not know are ignored, so a newer tool version loses detail, not the run.
#pragma once

#include "agent/stream_report.h"
#include "core/json.h"

namespace zarn {

using EventReader = void (*)(const Json& event, StreamReport& report);

// Claude Code, "-p --output-format stream-json --verbose".
void read_claude_event(const Json& event, StreamReport& report);
// Codex, "exec --json".
void read_codex_event(const Json& event, StreamReport& report);
// OpenCode, "run --format json".
void read_opencode_event(const Json& event, StreamReport& report);
// Gemini CLI, "--output-format stream-json".
void read_gemini_event(const Json& event, StreamReport& report);

}  // namespace zarn

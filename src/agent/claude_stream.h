// Claude Code's two ways of running: print mode ("-p": one answer on standard output, for
// headless runs) and the interactive terminal interface. The same preset template serves both,
// so these functions put "-p" in or take it out, and drop the output-form flags a custom
// template may carry: the terminal shows the interactive interface, and a headless run asks for
// its event stream itself (stream_formats.h), exactly once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Removes every occurrence of "--output-format stream-json", "--output-format=stream-json",
// "--output-format json", "--output-format=json" and "--verbose" (plain substring removal, also
// inside longer words), folds runs of spaces to one, and trims.
std::string strip_claude_streaming_flags(std::string_view command);

// The program word and what follows the one space after it.
struct ClaudeInvocation {
  std::string head;
  std::string rest;
};

// The command split after `claude_path` (when not empty and followed by a space), else after
// "claude "; nothing when it starts with neither.
std::optional<ClaudeInvocation> split_claude_invocation(std::string_view command,
                                                        std::string_view claude_path);

// Print mode: the stripped command with "-p" after the program word unless its arguments
// already start with it. A command that does not start with Claude stays stripped only.
std::string prepare_claude_orchestrated_command(std::string_view command,
                                                std::string_view claude_path);

// Interactive: the stripped command with its print-mode flag taken out.
std::string prepare_claude_interactive_command(std::string_view command,
                                               std::string_view claude_path);

}  // namespace zarn

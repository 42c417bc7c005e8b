/*
 * Rewrites one tool's command line for two ways of starting it, by plain text edits. Streaming
 * output flags are removed and runs of spaces collapsed; the command is then split into its head
 * (the given path or the bare name) and the remaining arguments. The orchestrated form makes -p
 * lead the arguments, and the interactive form takes -p out. A command with another head gets only
 * the removal, plus, in the interactive form, a rougher removal of -p.
 */
#include "agent/claude_stream.h"

#include "util/text.h"

namespace zarn {
namespace {

// Scanning resumes after each replacement, so text the replacement creates is not rescanned.
// Example: "a    b" becomes "a  b" in one call, which is why the caller loops.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

std::string strip_claude_streaming_flags(std::string_view command) {
  constexpr std::string_view kStreamingFlags[] = {
      "--output-format stream-json", "--output-format=stream-json", "--output-format json",
      "--output-format=json", "--verbose"};
  std::string text(command);
  // Removing a flag leaves two spaces where it stood, e.g. "claude --verbose -p x" becomes "claude
  // -p x" until the loop below collapses it.
  for (std::string_view flag : kStreamingFlags) text = replace_all(std::move(text), flag, "");
  while (text.find("  ") != std::string::npos) text = replace_all(std::move(text), "  ", " ");
  return std::string(trim(text));
}

std::optional<ClaudeInvocation> split_claude_invocation(std::string_view command,
                                                        std::string_view claude_path) {
  // The given path is tried before the bare name. The head must be followed by a space and more
  // text, so a command that is only the head is not split.
  for (std::string_view head : {claude_path, std::string_view("claude")}) {
    if (head.empty() || command.size() <= head.size()) continue;
    if (starts_with(command, head) && command[head.size()] == ' ') {
      return ClaudeInvocation{std::string(head), std::string(command.substr(head.size() + 1))};
    }
  }
  return std::nullopt;
}

std::string prepare_claude_orchestrated_command(std::string_view command,
                                                std::string_view claude_path) {
  const std::string stripped = strip_claude_streaming_flags(command);
  const auto split = split_claude_invocation(stripped, claude_path);
  if (!split) return stripped;
  const std::string& rest = split->rest;
  // -p counts only as a whole word: alone, or followed by a space or a tab. "-px x" gets a -p
  // added in front.
  const bool has_print_flag = rest == "-p" || (rest.size() > 2 && starts_with(rest, "-p") &&
                                               (rest[2] == ' ' || rest[2] == '\t'));
  if (has_print_flag) return split->head + " " + rest;
  // Example: "claude x" becomes "claude -p x".
  return split->head + " -p " + rest;
}

std::string prepare_claude_interactive_command(std::string_view command,
                                               std::string_view claude_path) {
  const std::string stripped = strip_claude_streaming_flags(command);
  const auto split = split_claude_invocation(stripped, claude_path);
  if (!split) {
    // Without a recognised head, -p is removed only between spaces or right after "claude ".
    std::string text = replace_all(stripped, " -p ", " ");
    text = replace_all(std::move(text), "claude -p ", "claude ");
    return std::string(trim(text));
  }
  std::string rest = split->rest;
  // This takes out a leading -p; a later one goes only where spaces stand on both sides of it.
  if (rest == "-p") {
    rest.clear();
  } else if (starts_with(rest, "-p ")) {
    // The stripped command has no trailing white space, so trimming both ends trims the start.
    rest = std::string(trim(std::string_view(rest).substr(3)));
  }
  rest = replace_all(std::move(rest), " -p ", " ");
  // If nothing is left after -p, the head alone is returned, without a trailing space.
  if (rest.empty()) return split->head;
  return split->head + " " + rest;
}

}  // namespace zarn

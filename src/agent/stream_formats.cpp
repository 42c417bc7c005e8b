/*
 * Looks up a tool's row in a fixed table by its binary name, and splices that row's streaming
 * flags into a headless command. add_stream_flags first checks whether the command already names
 * an output form. It then finds where the program word and any subcommand end, trying the given
 * program and then the row's own binary, and inserts the flags there. A command that matches
 * neither head comes back unchanged. The rows are constexpr, so pointers returned by
 * find_stream_format stay valid for the whole run.
 */
#include "agent/stream_formats.h"

namespace zarn {
namespace {

// Claude's streaming flags are taken out of every command first (claude_stream.h), so they are
// never found already; its print-mode flag is added there as well.
constexpr StreamFormat kStreamFormats[] = {
    {"claude", "", "--output-format stream-json --verbose", "--output-format", read_claude_event},
    {"codex", "exec", "--json", "--json", read_codex_event},
    {"opencode", "run", "--format json", "--format", read_opencode_event},
    {"gemini", "", "--output-format stream-json", "--output-format", read_gemini_event},
};

// How much of the command is its program word (and subcommand), or nothing.
std::optional<size_t> head_length(std::string_view command, std::string_view program,
                                  std::string_view subcommand) {
  // An empty program is refused because every command starts with it.
  if (program.empty() || !command.starts_with(program)) return std::nullopt;
  size_t length = program.size();
  if (subcommand.empty()) {
    // The program must end at a word edge: for program "codex", "codex -m x" gives 5, but "codexx"
    // gives nothing.
    if (command.size() == length || command[length] == ' ') return length;
    return std::nullopt;
  }
  const std::string expected = " " + std::string(subcommand);
  // With subcommand "exec", "codex exec -m x" finds " exec" at 5 and returns 10, while "codex
  // execute" fails the edge test at 10.
  if (command.substr(length, expected.size()) != expected) return std::nullopt;
  length += expected.size();
  if (command.size() == length || command[length] == ' ') return length;
  return std::nullopt;
}

bool carries_flag(std::string_view command, std::string_view flag) {
  for (size_t at = command.find(flag); at != std::string_view::npos;
       at = command.find(flag, at + 1)) {
    const size_t after = at + flag.size();
    // A hit at position 0 never counts, and the search resumes one past each hit, so a later
    // standalone copy is still found.
    const bool starts_word = at > 0 && command[at - 1] == ' ';
    const bool ends_word =
        after == command.size() || command[after] == ' ' || command[after] == '=';
    if (starts_word && ends_word) return true;
  }
  return false;
}

}  // namespace

const StreamFormat* find_stream_format(std::string_view binary) {
  for (const StreamFormat& format : kStreamFormats) {
    if (format.binary == binary) return &format;
  }
  return nullptr;
}

std::string add_stream_flags(std::string_view command, std::string_view program,
                             const StreamFormat& format) {
  if (carries_flag(command, format.chosen_already)) return std::string(command);
  auto head = head_length(command, program, format.subcommand);
  // Falls back to the row's binary when the command starts with the tool's usual name rather than
  // `program`.
  if (!head) head = head_length(command, format.binary, format.subcommand);
  if (!head) return std::string(command);
  // For example, "codex exec -m o3" with flags "--json" becomes "codex exec --json -m o3".
  return std::string(command.substr(0, *head)) + " " + std::string(format.flags) +
         std::string(command.substr(*head));
}

}  // namespace zarn

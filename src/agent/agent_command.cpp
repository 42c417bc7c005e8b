#include "agent/agent_command.h"

#include <optional>

#include "agent/claude_stream.h"
#include "agent/prompt_files.h"
#include "agent/stream_formats.h"
#include "env/shell_environment.h"
#include "env/tool_lookup.h"
#include "util/card_id.h"
#include "util/environment.h"
#include "util/shell_words.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr std::string_view kPromptPlaceholder = "{{prompt}}";

std::string quote_path(std::string_view path) {
  return quote_shell_word(decode_utf8_lossy(path));
}

// Settings a headless run of a tool gets unless Zarn's own environment sets them. Claude Code
// retries a refused key about ten times (some three minutes) before it prints its error; two
// retries still ride out a passing overload.
struct HeadlessSetting {
  std::string_view binary;
  const char* variable;
  std::string_view value;
};
constexpr HeadlessSetting kHeadlessSettings[] = {
    {"claude", "CLAUDE_CODE_MAX_RETRIES", "2"},
};

// "env NAME=value " for each setting of the binary that Zarn's environment leaves unset; `env`
// rather than shell assignments, so the text means the same in every login shell.
std::string headless_settings_prefix(std::string_view binary) {
  std::string assignments;
  for (const HeadlessSetting& setting : kHeadlessSettings) {
    if (setting.binary != binary || environment_text(setting.variable)) continue;
    assignments += std::string(setting.variable) + "=" + std::string(setting.value) + " ";
  }
  return assignments.empty() ? "" : "env " + assignments;
}

// The tools that read their whole prompt from standard input when no argument gives one, and in
// which mode: Claude Code's print mode does; in its terminal interface standard input is the
// user's keyboard.
struct StandardInputReader {
  std::string_view binary;
  AgentMode mode;
};
constexpr StandardInputReader kStandardInputReaders[] = {
    {"claude", AgentMode::kOrchestrated},
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// The command without its arguments that are only "{{prompt}}" (bare or in quotes of their own);
// nothing when a "{{prompt}}" is part of a longer argument, which cannot be left out.
std::optional<std::string> without_prompt_arguments(std::string_view command) {
  std::string kept;
  size_t start = 0;
  for (size_t found; (found = command.find(kPromptPlaceholder, start)) != std::string_view::npos;) {
    size_t begin = found;
    size_t end = found + kPromptPlaceholder.size();
    if (begin > 0 && end < command.size() && command[end] == command[begin - 1] &&
        (command[end] == '"' || command[end] == '\'')) {
      --begin;
      ++end;
    }
    const bool alone = (begin == 0 || is_blank(command[begin - 1])) &&
                       (end == command.size() || is_blank(command[end]));
    if (!alone) return std::nullopt;
    kept.append(command.substr(start, begin - start));
    start = end;
  }
  kept.append(command.substr(start));
  return kept;
}

std::string too_long_message(std::string_view prompt, std::string_view binary) {
  const size_t kilobytes = (prompt.size() + 1023) / 1024;
  return "This task's description is " + std::to_string(kilobytes) + " KB, more than the " +
         std::to_string((kLongestArgument + 1) / 1024) + " KB " + std::string(binary) +
         " can take on its command line. Shorten it, or put the long part in a file and attach it "
         "to the card.";
}

}  // namespace

Result<PromptPassing> choose_prompt_passing(std::string_view command, std::string_view prompt,
                                            std::string_view binary, AgentMode mode) {
  if (command.find(kPromptPlaceholder) == std::string_view::npos) return PromptPassing::kArgument;
  // The argument holds the prompt and, at most, the rest of the command around it.
  if (prompt.size() + command.size() - kPromptPlaceholder.size() <= kLongestArgument) {
    return PromptPassing::kArgument;
  }
  for (const StandardInputReader& reader : kStandardInputReaders) {
    if (reader.binary == binary && reader.mode == mode && without_prompt_arguments(command)) {
      return PromptPassing::kStandardInput;
    }
  }
  return Error{too_long_message(prompt, binary)};
}

Result<InjectedPrompt> inject_prompt_into_command(std::string_view command, std::string_view prompt,
                                                  std::string_view card_id, PromptPassing passing) {
  if (auto valid = validate_card_id(card_id); !valid) return std::move(valid).take_error();
  std::optional<std::string> left_out;
  if (passing == PromptPassing::kStandardInput) {
    left_out = without_prompt_arguments(command);
    if (!left_out) return Error{"The prompt of this command cannot go to standard input."};
  }
  auto prompt_file = write_prompt_file(card_id, prompt);
  if (!prompt_file) return std::move(prompt_file).take_error();
  InjectedPrompt injected;
  injected.prompt_file = std::move(*prompt_file);
  if (left_out) {
    injected.command = std::move(*left_out);
    injected.on_standard_input = true;
    return injected;
  }
  const std::string reference = "$(cat " + quote_path(injected.prompt_file) + ")";
  size_t start = 0;
  for (size_t found; (found = command.find(kPromptPlaceholder, start)) != std::string_view::npos;
       start = found + kPromptPlaceholder.size()) {
    injected.command.append(command.substr(start, found - start));
    injected.command.append(reference);
  }
  injected.command.append(command.substr(start));
  return injected;
}

std::string resolve_agent_command(std::string_view command, std::string_view binary,
                                  std::string_view resolved_path) {
  if (resolved_path == binary) return std::string(command);
  if (command.size() > binary.size() && starts_with(command, binary) &&
      command[binary.size()] == ' ') {
    return std::string(resolved_path) + std::string(command.substr(binary.size()));
  }
  if (command == binary) return std::string(resolved_path);
  return std::string(command);
}

std::string build_agent_shell_command(std::string_view command, const std::string& binary,
                                      std::string_view prompt_file, AgentMode mode,
                                      bool prompt_on_standard_input) {
  const std::string resolved = resolve_cli_path(binary);
  std::string text = resolve_agent_command(command, binary, resolved);
  if (binary == "claude") {
    text = mode == AgentMode::kOrchestrated ? prepare_claude_orchestrated_command(text, resolved)
                                            : prepare_claude_interactive_command(text, resolved);
  }
  if (mode == AgentMode::kOrchestrated) {
    if (const StreamFormat* format = find_stream_format(binary)) {
      text = add_stream_flags(text, resolved, *format);
    }
  }
  const std::string_view trimmed = trim(text);
  const bool reads_standard_input = trimmed.size() >= 2 && trimmed.ends_with(" -");
  if (binary == "codex" || reads_standard_input || prompt_on_standard_input)
    text += " < " + quote_path(prompt_file);
  if (mode == AgentMode::kOrchestrated) return "exec " + headless_settings_prefix(binary) + text;
  return text + "; exec " + quote_shell_word(login_shell());
}

}  // namespace zarn

#include "agent/agent_command.h"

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

}  // namespace

Result<InjectedPrompt> inject_prompt_into_command(std::string_view command, std::string_view prompt,
                                                  std::string_view card_id) {
  if (auto valid = validate_card_id(card_id); !valid) return std::move(valid).take_error();
  auto prompt_file = write_prompt_file(card_id, prompt);
  if (!prompt_file) return std::move(prompt_file).take_error();
  InjectedPrompt injected;
  injected.prompt_file = std::move(*prompt_file);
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
                                      std::string_view prompt_file, AgentMode mode) {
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
  if (binary == "codex" || reads_standard_input) text += " < " + quote_path(prompt_file);
  if (mode == AgentMode::kOrchestrated) return "exec " + headless_settings_prefix(binary) + text;
  return text + "; exec " + quote_shell_word(login_shell());
}

}  // namespace zarn

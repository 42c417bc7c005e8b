#include "agent/agent_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/claude_stream.h"
#include "env/shell_environment.h"
#include "env/tool_lookup.h"
#include "util/card_id.h"
#include "util/environment.h"
#include "util/shell_words.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace zarn {
namespace {

constexpr std::string_view kPromptPlaceholder = "{{prompt}}";

Status write_prompt_file(const std::string& path, std::string_view prompt) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return Error{std::strerror(errno)};
  while (!prompt.empty()) {
    const ssize_t wrote = ::write(file.get(), prompt.data(), prompt.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return Error{std::strerror(errno)};
    prompt.remove_prefix(static_cast<size_t>(wrote));
  }
  if (::close(file.release()) != 0) return Error{std::strerror(errno)};
  return {};
}

std::string quote_path(std::string_view path) {
  return quote_shell_word(decode_utf8_lossy(path));
}

}  // namespace

std::string prompt_directory() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    if (auto folder = environment_text_non_empty(name)) return *folder;
  }
  return "/tmp";
}

Result<InjectedPrompt> inject_prompt_into_command(std::string_view command, std::string_view prompt,
                                                  std::string_view card_id) {
  if (auto valid = validate_card_id(card_id); !valid) return std::move(valid).take_error();
  std::string folder = prompt_directory();
  if (folder.back() != '/') folder += '/';
  InjectedPrompt injected;
  injected.prompt_file = folder + "zarn-prompt-" + std::string(card_id) + ".txt";
  if (auto written = write_prompt_file(injected.prompt_file, prompt); !written) {
    return std::move(written).take_error();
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
                                      std::string_view prompt_file, AgentMode mode) {
  const std::string resolved = resolve_cli_path(binary);
  std::string text = resolve_agent_command(command, binary, resolved);
  if (binary == "claude") {
    text = mode == AgentMode::kOrchestrated ? prepare_claude_orchestrated_command(text, resolved)
                                            : prepare_claude_interactive_command(text, resolved);
  }
  const std::string_view trimmed = trim(text);
  const bool reads_standard_input = trimmed.size() >= 2 && trimmed.ends_with(" -");
  if (binary == "codex" || reads_standard_input) text += " < " + quote_path(prompt_file);
  if (mode == AgentMode::kOrchestrated) return "exec " + text;
  return text + "; exec " + quote_shell_word(login_shell());
}

}  // namespace zarn

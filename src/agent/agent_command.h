// Turning an agent's command template and a prompt into the one line of shell text that a card's
// terminal session runs through the login shell ("$SHELL -lc <text>").
//
// The prompt never appears in the shell text: it is written to a prompt file and the template's
// "{{prompt}}" becomes "$(cat '<file>')", so quotes, "$", backquotes and line breaks in it reach
// the agent unchanged. Every path put into the text is single-quoted (quote_shell_word).
//
// Calling order, both modes: inject_prompt_into_command on the template as received, then
// build_agent_shell_command on its result.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace zarn {

struct InjectedPrompt {
  std::string command;
  std::string prompt_file;
};

// Writes the prompt to a new private prompt file of the card (agent/prompt_files.h) and replaces
// every "{{prompt}}" in the command by "$(cat '<file>')". Fails with "Invalid card id.", the
// private folder's refusal or the operating system's description of the write failure.
Result<InjectedPrompt> inject_prompt_into_command(std::string_view command, std::string_view prompt,
                                                  std::string_view card_id);

// The command with its leading binary word replaced by `resolved_path`, but only when it plainly
// starts with that word (followed by one space, or alone); otherwise unchanged.
std::string resolve_agent_command(std::string_view command, std::string_view binary,
                                  std::string_view resolved_path);

enum class AgentMode {
  kOrchestrated,  // headless: the agent replaces the shell ("exec ...")
  kInteractive,   // in the card's terminal: a login shell stays when the agent exits
};

// The final shell text: the binary resolved (resolve_cli_path; may start the login shell), the
// Claude print-mode rules for "claude", for a headless run the tool's event-stream flags
// (stream_formats.h), the prompt file on standard input for "codex" or for a command ending in
// " -", then "exec <command>" or "<command>; exec '<login shell>'". A headless Claude run starts
// as "exec env CLAUDE_CODE_MAX_RETRIES=2 <command>" unless Zarn's environment sets that
// variable, so a refused key is reported within seconds.
std::string build_agent_shell_command(std::string_view command, const std::string& binary,
                                      std::string_view prompt_file, AgentMode mode);

}  // namespace zarn

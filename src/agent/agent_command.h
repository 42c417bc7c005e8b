// Turning an agent's command template and a prompt into the one line of shell text that a card's
// terminal session runs through the login shell ("$SHELL -lc <text>").
//
// The prompt never appears in the shell text: it is written to a prompt file and the template's
// "{{prompt}}" becomes "$(cat '<file>')", so quotes, "$", backquotes and line breaks in it reach
// the agent unchanged. Every path put into the text is single-quoted (quote_shell_word). A prompt
// too long for one argument goes to the tool's standard input instead, where the tool reads it
// there; for the others it is refused before anything starts.
//
// Calling order, both modes: choose_prompt_passing, inject_prompt_into_command on the template as
// received, then build_agent_shell_command on its result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zarn {

enum class AgentMode {
  kOrchestrated,  // headless: the agent replaces the shell ("exec ...")
  kInteractive,   // in the card's terminal: a login shell stays when the agent exits
};

// The longest argument Linux hands a program (MAX_ARG_STRLEN, less its terminating NUL). Longer,
// the start fails with "Argument list too long".
inline constexpr size_t kLongestArgument = 128 * 1024 - 1;

enum class PromptPassing {
  kArgument,       // where the template says "{{prompt}}"
  kStandardInput,  // the "{{prompt}}" argument left out, the prompt file on standard input
};

// How the prompt reaches `binary` run from `command` in `mode`. In its argument while the
// argument, with the rest of the command around it, fits in kLongestArgument; a longer one on
// standard input where the tool reads its prompt there (a headless Claude Code run, whose
// "{{prompt}}" must stand as an argument of its own). A command without "{{prompt}}" never
// carries it. Otherwise refused with "This task's description is <n> KB, more than the 128 KB
// <binary> can take on its command line. Shorten it, or put the long part in a file and attach
// it to the card."
Result<PromptPassing> choose_prompt_passing(std::string_view command, std::string_view prompt,
                                            std::string_view binary, AgentMode mode);

struct InjectedPrompt {
  std::string command;
  std::string prompt_file;
  bool on_standard_input = false;
};

// Writes the prompt to a new private prompt file of the card (agent/prompt_files.h) and replaces
// every "{{prompt}}" in the command by "$(cat '<file>')", or, passed on standard input, leaves
// out the arguments that are only "{{prompt}}". Fails with "Invalid card id.", the private
// folder's refusal or the operating system's description of the write failure.
Result<InjectedPrompt> inject_prompt_into_command(std::string_view command, std::string_view prompt,
                                                  std::string_view card_id,
                                                  PromptPassing passing = PromptPassing::kArgument);

// The command with its leading binary word replaced by `resolved_path`, but only when it plainly
// starts with that word (followed by one space, or alone); otherwise unchanged.
std::string resolve_agent_command(std::string_view command, std::string_view binary,
                                  std::string_view resolved_path);

// The final shell text: the binary resolved (resolve_cli_path; may start the login shell), the
// Claude print-mode rules for "claude", for a headless run the tool's event-stream flags
// (stream_formats.h), the prompt file on standard input for "codex", for a command ending in
// " -" or when `prompt_on_standard_input`, then "exec <command>" or "<command>; exec '<login
// shell>'". A headless Claude run starts as "exec env CLAUDE_CODE_MAX_RETRIES=2 <command>" unless
// Zarn's environment sets that variable, so a refused key is reported within seconds.
std::string build_agent_shell_command(std::string_view command, const std::string& binary,
                                      std::string_view prompt_file, AgentMode mode,
                                      bool prompt_on_standard_input = false);

}  // namespace zarn

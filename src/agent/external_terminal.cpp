/*
 * Opens a card's agent in a terminal window outside the app. external_terminal_line builds a shell
 * line that changes into the agent directory and runs the resolved binary with the prompt.
 * external_terminal_command takes the first terminal it can locate, $TERMINAL before a fixed list,
 * and has it run that line in the login shell. open_agent_in_external_terminal launches it as a
 * lasting process and watches it only for the start grace period. A terminal still running then,
 * or one that exited successfully, counts as opened.
 */
#include "agent/external_terminal.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "env/shell_environment.h"
#include "env/tool_lookup.h"
#include "util/environment.h"
#include "util/process.h"
#include "util/shell_words.h"
#include "util/text.h"

namespace zarn {
namespace {

constexpr std::string_view kFailurePrefix = "Failed to open Terminal: ";

// How long a terminal that is still running counts as started: long enough to catch one that
// fails at once (no display, a bad option), short enough not to keep the user waiting.
constexpr auto kStartGrace = std::chrono::milliseconds(1500);

struct TerminalProgram {
  std::string_view name;
  // For example "--" for gnome-terminal, "start --" for wezterm, and nothing for kitty and foot,
  // which take the program directly.
  std::vector<std::string> run_arguments;  // what comes before the program it should run
};

const std::vector<TerminalProgram>& known_terminals() {
  static const std::vector<TerminalProgram> terminals = {
      {"x-terminal-emulator", {"-e"}},
      {"gnome-terminal", {"--"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},
      {"kitty", {}},
      {"alacritty", {"-e"}},
      {"wezterm", {"start", "--"}},
      {"foot", {}},
      {"xterm", {"-e"}},
  };
  return terminals;
}

std::vector<std::string> run_arguments_for(const std::string& program) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept;
  // "/usr/bin/kitty" gives kitty. Names missing from the table, such as a custom $TERMINAL, fall
  // back to "-e".
  const std::string name = program.substr(program.rfind('/') + 1);
  for (const auto& terminal : known_terminals()) {
    if (terminal.name == name) return terminal.run_arguments;
  }
  return {"-e"};
}

std::optional<std::string> locate(const std::string& program) {
  // A name with a slash is taken as a path and accepted only if it is a regular file. A bare name
  // is searched in the user folders, then the system folders, then each non-empty PATH entry, in
  // that order.
  if (program.find('/') != std::string::npos) {
    struct stat info;
    if (::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return program;
    return std::nullopt;
  }
  std::vector<std::string> folders = user_cli_search_dirs();
  for (auto& folder : system_cli_search_dirs()) folders.push_back(std::move(folder));
  if (auto path = environment_text("PATH")) {
    for (auto& folder : split(*path, ':')) {
      if (!folder.empty()) folders.push_back(std::move(folder));
    }
  }
  return find_binary_in_dirs(program, folders);
}

Status launch_terminal(const std::vector<std::string>& command) {
  ProcessSpec spec;
  spec.program = command.front();
  spec.args.assign(command.begin() + 1, command.end());
  // The window must survive Zarn and never share its signals.
  auto started = start_lasting_process(spec, kStartGrace);
  if (!started) return Error{std::string(kFailurePrefix) + started.error()};
  // An empty value counts as opened, as does a process that succeeded. Any other finished process
  // fails, with its trimmed standard output as the reason.
  if (!*started || (*started)->succeeded()) return {};
  return Error{std::string(kFailurePrefix) +
               std::string(trim(decode_utf8_lossy((*started)->standard_output)))};
}

}  // namespace

std::string external_terminal_line(const std::string& agent_directory,
                                   const std::string& resolved_binary, const std::string& prompt) {
  // The directory is decoded lossily to UTF-8 before quoting; the binary path is quoted as given.
  std::string line = "cd " + quote_shell_word(decode_utf8_lossy(agent_directory)) + " && " +
                     quote_shell_word(resolved_binary);
  const std::string_view trimmed = trim(prompt);
  // A blank prompt adds no word at all rather than an empty quoted argument.
  if (!trimmed.empty()) line += " " + quote_shell_word(trimmed);
  return line;
}

std::optional<std::vector<std::string>> external_terminal_command(const std::string& line) {
  std::vector<std::string> candidates;
  // A $TERMINAL that cannot be located is skipped, and the fixed list is tried after it.
  if (auto chosen = environment_text_non_empty("TERMINAL")) candidates.push_back(*chosen);
  for (const auto& terminal : known_terminals()) candidates.emplace_back(terminal.name);
  for (const auto& candidate : candidates) {
    auto program = locate(candidate);
    if (!program) continue;
    std::vector<std::string> command = {*program};
    for (auto& argument : run_arguments_for(*program)) command.push_back(std::move(argument));
    const std::string shell = login_shell();
    // With kitty and /bin/bash this gives [/usr/bin/kitty, /bin/bash, -lc, "<line>; exec
    // '/bin/bash' -l"]. The exec replaces the shell with a login shell once the agent exits, which
    // keeps the window open.
    command.insert(command.end(),
                   {shell, "-lc", line + "; exec " + quote_shell_word(shell) + " -l"});
    return command;
  }
  return std::nullopt;
}

Status open_agent_in_external_terminal(const std::string& agent_directory,
                                       const std::string& agent_binary, const std::string& prompt) {
  const std::string line =
      external_terminal_line(agent_directory, resolve_cli_path(agent_binary), prompt);
  auto command = external_terminal_command(line);
  if (!command) {
    return Error{std::string(kFailurePrefix) +
                 "No terminal program found. Set TERMINAL to the terminal you use."};
  }
  return launch_terminal(*command);
}

}  // namespace zarn

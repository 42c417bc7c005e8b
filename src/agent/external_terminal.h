// Handing a card's agent to a terminal application outside Zarn, for users who prefer their own
// terminal. The first terminal found of $TERMINAL, x-terminal-emulator, gnome-terminal, konsole,
// xfce4-terminal, kitty, alacritty, wezterm, foot and xterm opens a window that runs the line in
// the login shell and keeps a shell open there when the agent exits. Nothing of that window is
// tracked afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace zarn {

// "cd '<agent dir>' && '<resolved binary>' '<trimmed prompt>'" (without the prompt when it is
// blank); every word single-quoted.
std::string external_terminal_line(const std::string& agent_directory,
                                   const std::string& resolved_binary, const std::string& prompt);

// The program and arguments that open a terminal window running `line`, or nothing when no
// terminal program is installed.
std::optional<std::vector<std::string>> external_terminal_command(const std::string& line);

// Opens the window for the agent. Errors start with "Failed to open Terminal: ": no terminal
// found, a launch failure, or what the terminal printed when it failed at once.
Status open_agent_in_external_terminal(const std::string& agent_directory,
                                       const std::string& agent_binary, const std::string& prompt);

}  // namespace zarn

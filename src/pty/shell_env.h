// The environment a card's terminal shell gets on top of Zarn's own: what a login shell in a
// real terminal would have, even when Zarn was started from a menu with a sparse environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zarn {

inline constexpr const char* kDefaultTerm = "xterm-256color";

// HOME, USER, LOGNAME, SHELL, LANG, LC_ALL and TERM copied (in that order) when set, valid UTF-8
// and non-empty; TERM "xterm-256color" when it was not copied; PATH augment_path($PATH), or
// default_gui_path() when PATH is unset or empty.
std::vector<std::pair<std::string, std::string>> build_shell_env();

}  // namespace zarn

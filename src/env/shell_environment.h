// What a graphical application lacks and a user's shell has: the login shell, the folders where
// command-line tools usually live, and a search path built from them.
//
// Nothing here is cached and nothing changes this process's environment: every call reads the
// environment and the file system anew, so a tool installed while Zarn runs is found next time.
#pragma once

#include <string>
#include <vector>

#include "util/process.h"

namespace zarn {

// $SHELL when set and valid UTF-8 (even when empty); otherwise the user's shell in the password
// database; otherwise "/bin/sh".
std::string login_shell();

// $HOME joined with .local/bin, .cargo/bin, bin, .opencode/bin and .npm-global/bin, in that
// order; empty when HOME is unset or not valid UTF-8. HOME is used as it is, even empty.
std::vector<std::string> user_cli_search_dirs();

// /opt/homebrew/bin, /usr/local/bin, /usr/bin, /bin.
std::vector<std::string> system_cli_search_dirs();

// The user folders, the system folders, /usr/sbin and /sbin, joined with ":".
std::string default_gui_path();

// The user and system folders that `path` lacks (compared as exact text), joined with ":" and
// put in front of `path`; `path` unchanged, character for character, when it lacks none.
std::string augment_path(const std::string& path);

// The environment a login-shell child gets: HOME, USER, LOGNAME, SHELL, LANG and LC_ALL copied
// when set, valid and non-empty; PATH set to augment_path($PATH), or to default_gui_path() when
// PATH is unset or empty. Nothing else of the child description changes.
void apply_shell_environment(ProcessSpec& spec);

}  // namespace zarn

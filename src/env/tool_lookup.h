// Finding a command-line tool by name, the way the user's own shell would, even when Zarn was
// started with a sparse environment. Cheap file checks come first; the login shell, which runs
// the user's start-up files, is asked only when they find nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zarn {

// The first folder/name that is an existing regular file (links followed; permission bits are
// not checked, a directory of that name does not count).
std::optional<std::string> find_binary_in_dirs(const std::string& name,
                                               const std::vector<std::string>& folders);

// Where `name` lives, or nothing:
//  - an empty name: nothing;
//  - a name with "/": the name itself when it is an existing regular file, else nothing;
//  - the user and system tool folders, then this process's PATH;
//  - finally `$SHELL -lc "command -v 'name'"` (the name quoted as one literal word), with the
//    environment of apply_shell_environment; its trimmed output when it exits 0 and printed
//    something. Blocks until that shell ends.
std::optional<std::string> resolve_cli_path_optional(const std::string& name);

// resolve_cli_path_optional, or the name itself when nothing was found.
std::string resolve_cli_path(const std::string& name);

}  // namespace zarn

// The one runner for `git` and `gh`. Arguments are passed separately (no shell), the program
// gets this process's own environment unchanged, standard input is empty, and both output
// streams are read whole.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace zarn {

// Runs `program` (a bare name looked up on this process's PATH, or a path) in `working_directory`.
// Exit status 0: its standard output, decoded as UTF-8 (invalid bytes replaced), untrimmed.
// Launch failure: the operating system's description. Any other end: format_git_error of the
// decoded standard error immediately followed by the decoded standard output.
Result<std::string> run_shell_output(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& working_directory);

// Shorthand for run_shell_output("git", ...).
Result<std::string> run_git(const std::string& working_directory,
                            const std::vector<std::string>& args);

// "Not a Git repository: <dir>\n\nInitialize Git with Zarn in Settings, or choose a folder that
// already contains a .git directory." when the raw text says "not a git repository"; otherwise
// the raw text trimmed (possibly empty).
std::string format_git_error(const std::string& raw_text, const std::string& working_directory);

// The message above, for callers that find out themselves that a folder is no repository.
std::string not_a_git_repository_message(const std::string& path);

}  // namespace zarn

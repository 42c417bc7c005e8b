/*
 * Runs a program with separate arguments in a given folder and turns the outcome into either its
 * decoded standard output or an error message. When git fails because the folder is no repository,
 * the error becomes a fixed message that names the folder.
 */
#include "git/runner.h"

#include "util/process.h"
#include "util/text.h"

namespace zarn {

std::string not_a_git_repository_message(const std::string& path) {
  return "Not a Git repository: " + path +
         "\n\nInitialize Git with Zarn in Settings, or choose a folder that already contains a "
         ".git directory.";
}

std::string format_git_error(const std::string& raw_text, const std::string& working_directory) {
  // The match is case-sensitive on git's lowercase wording and can fall anywhere in the combined
  // error text.
  if (raw_text.find("not a git repository") != std::string::npos) {
    return not_a_git_repository_message(working_directory);
  }
  return std::string(trim(raw_text));
}

Result<std::string> run_shell_output(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& working_directory) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = working_directory;
  auto output = run_process(spec);
  // A failure to launch the program passes through as it is, without format_git_error.
  if (!output) return std::move(output).take_error();
  if (!output->succeeded()) {
    // Standard error comes first, so the repository check sees git's message whichever stream
    // carried it.
    const std::string raw =
        decode_utf8_lossy(output->standard_error) + decode_utf8_lossy(output->standard_output);
    return Error{format_git_error(raw, working_directory)};
  }
  // Left untrimmed, so callers that parse NUL- or newline-ended listings keep the final separator.
  return decode_utf8_lossy(output->standard_output);
}

Result<std::string> run_git(const std::string& working_directory,
                            const std::vector<std::string>& args) {
  return run_shell_output("git", args, working_directory);
}

}  // namespace zarn

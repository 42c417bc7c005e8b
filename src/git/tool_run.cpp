/*
 * Runs an external program once and turns the outcome into either its raw standard output or an
 * error message; run_git_raw is the same for git with no extra accepted exit codes.
 */
#include "git/tool_run.h"

#include <algorithm>

#include "git/runner.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {

Result<std::string> run_tool(const ToolRun& run) {
  ProcessSpec spec;
  spec.program = run.program;
  spec.args = run.args;
  spec.cwd = run.directory;
  spec.env = run.env;
  spec.stdin_data = run.input;
  auto output = run_process(spec);
  if (!output) return std::move(output).take_error();
  // A nonzero exit passes only when it is listed in also_fine; a run that gives no exit code never
  // passes that way.
  const bool fine = output->succeeded() ||
                    (output->exit_code && std::find(run.also_fine.begin(), run.also_fine.end(),
                                                    *output->exit_code) != run.also_fine.end());
  if (!fine) {
    std::string raw =
        decode_utf8_lossy(output->standard_error) + decode_utf8_lossy(output->standard_output);
    // If both streams are blank, the message falls back to the program name, such as "tar failed".
    if (trim(raw).empty()) raw = run.program + " failed";
    return Error{format_git_error(raw, run.directory)};
  }
  return std::move(output->standard_output);
}

Result<std::string> run_git_raw(const std::string& directory, std::vector<std::string> args,
                                std::optional<std::string> input,
                                std::vector<std::pair<std::string, std::string>> env) {
  return run_tool({"git", std::move(args), directory, std::move(env), std::move(input), {}});
}

}  // namespace zarn

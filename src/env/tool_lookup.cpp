/*
 * Resolves a tool name to a path in three stages, cheapest first. It searches the fixed user and
 * system folders, then this process's PATH, and only then asks a login shell with command -v.
 * Names containing a slash skip the search and are only checked as files.
 */
#include "env/tool_lookup.h"

#include <sys/stat.h>

#include "env/shell_environment.h"
#include "util/environment.h"
#include "util/process.h"
#include "util/shell_words.h"
#include "util/text.h"

namespace zarn {
namespace {

// stat follows links; only regular files count, and permission bits are not checked.
bool is_regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> ask_login_shell(const std::string& name) {
  ProcessSpec spec;
  spec.program = login_shell();
  // -l makes the shell read its start-up files; quote_shell_word keeps the name one literal word,
  // so metacharacters in it are not run.
  spec.args = {"-lc", "command -v " + quote_shell_word(name)};
  apply_shell_environment(spec);
  auto output = run_process(spec);
  // A launch failure or non-zero exit, as for an unknown name, means not found.
  if (!output || !output->succeeded()) return std::nullopt;
  const std::string text = decode_utf8_lossy(output->standard_output);
  const std::string_view answer = trim(text);
  // For a shell function command -v prints just its name, so the answer need not be a path.
  if (answer.empty()) return std::nullopt;
  return std::string(answer);
}

}  // namespace

std::optional<std::string> find_binary_in_dirs(const std::string& name,
                                               const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    std::string candidate = folder;
    // An empty folder yields the bare name, checked relative to the working folder.
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_regular_file(candidate)) return decode_utf8_lossy(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> resolve_cli_path_optional(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_regular_file(name)) return name;
    return std::nullopt;
  }
  std::vector<std::string> fixed_folders = user_cli_search_dirs();
  for (auto& folder : system_cli_search_dirs()) fixed_folders.push_back(std::move(folder));
  if (auto found = find_binary_in_dirs(name, fixed_folders)) return found;

  if (auto path = environment_text("PATH")) {
    std::vector<std::string> inherited;
    for (auto& piece : split(*path, ':')) {
      // Empty PATH pieces are dropped rather than read as the current folder.
      if (!piece.empty()) inherited.push_back(std::move(piece));
    }
    if (auto found = find_binary_in_dirs(name, inherited)) return found;
  }
  return ask_login_shell(name);
}

std::string resolve_cli_path(const std::string& name) {
  return resolve_cli_path_optional(name).value_or(name);
}

}  // namespace zarn

/*
 * Finds the full path of the `gh` executable through resolve_cli_path_optional, turning an absent
 * tool into kGithubCliMissingMessage.
 */
#include "github/github_cli.h"

#include "env/tool_lookup.h"

namespace zarn {

Result<std::string> find_github_cli() {
  return find_github_cli_named("gh");
}

Result<std::string> find_github_cli_named(const std::string& tool_name) {
  if (auto path = resolve_cli_path_optional(tool_name)) return std::move(*path);
  return Error{kGithubCliMissingMessage};
}

}  // namespace zarn

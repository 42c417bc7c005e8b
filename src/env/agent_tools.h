// Which agent tools are installed, and which models OpenCode offers. Both rest on the tool
// lookup (tool_lookup.h), so a tool in a per-user folder is found even from a sparse environment.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

// One record per name that the lookup finds, in the order asked (duplicates stay), with the
// lookup's answer as path. Missing tools are left out; this never fails. Lookups run one after
// the other, and each may start the login shell.
std::vector<InstalledCli> detect_installed_clis(const std::vector<std::string>& binaries);

// Runs "<opencode> models" (the tool located by resolve_cli_path, with Zarn's own environment
// and working folder) and gives its non-blank output lines, trimmed, in output order.
// Fails with "Failed to run opencode models: <reason>" when it cannot start, or with its standard
// error followed by its standard output, trimmed, when it fails.
Result<std::vector<std::string>> list_opencode_models();

}  // namespace zarn

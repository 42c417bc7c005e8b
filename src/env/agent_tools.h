// Which agent tools are installed, and which models OpenCode offers. Both rest on the tool
// lookup (tool_lookup.h), so a tool in a per-user folder is found even from a sparse environment.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "util/result.h"

namespace zarn {

inline constexpr std::chrono::seconds kToolProbeTimeLimit{15};

// One record per name that the lookup finds, in the order asked (duplicates stay), with the
// lookup's answer as path. A found tool counts as working only when "<path> --version" succeeds
// within kToolProbeTimeLimit; otherwise its record carries the problem (probe_agent_tool). Missing
// tools are left out; this never fails. Every name is looked up and probed on a thread of its
// own, so the slowest tool sets the time; a probe's answer is reused until the file changes.
std::vector<InstalledCli> detect_installed_clis(const std::vector<std::string>& binaries);

// Runs "<path> --version" (standard input empty, the login shell's environment with the tool's
// own folder first on PATH). Nothing when it succeeds, else the first non-blank line of its
// error output (or of its output), "exited with code <n>" when it printed nothing, or "did not
// answer within 15 seconds". Answers are kept per path and reused while the file (followed
// through links) keeps its device, inode, size and modification time.
std::optional<std::string> probe_agent_tool(const std::string& path);

// Runs "<opencode> models" (the tool located by resolve_cli_path, with Zarn's own environment
// and working folder) and gives its non-blank output lines, trimmed, in output order.
// Fails with "Failed to run opencode models: <reason>" when it cannot start, or with its standard
// error followed by its standard output, trimmed, when it fails.
Result<std::vector<std::string>> list_opencode_models();

}  // namespace zarn

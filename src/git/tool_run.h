// The child processes a recovery copy needs: git with its own environment or standard input, and
// tar. Unlike the shared git runner these keep the raw bytes of standard output (a patch or a
// file list is not text), and the message of a failure is the tool's own, trimmed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zarn {

struct ToolRun {
  std::string program;
  std::vector<std::string> args;
  std::string directory;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> input;
  // Exit codes that count as success besides 0 (GNU tar's 1: a file changed while it was read).
  std::vector<int> also_fine;
};

// Raw standard output on success; otherwise the standard error and output of the tool, shaped
// like every git message (format_git_error).
Result<std::string> run_tool(const ToolRun& run);

// run_tool of git in the folder.
Result<std::string> run_git_raw(const std::string& directory, std::vector<std::string> args,
                                std::optional<std::string> input = std::nullopt,
                                std::vector<std::pair<std::string, std::string>> env = {});

}  // namespace zarn

#include "env/agent_tools.h"

#include "env/tool_lookup.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {

std::vector<InstalledCli> detect_installed_clis(const std::vector<std::string>& binaries) {
  std::vector<InstalledCli> installed;
  for (const auto& binary : binaries) {
    if (auto path = resolve_cli_path_optional(binary)) installed.push_back({binary, *path});
  }
  return installed;
}

Result<std::vector<std::string>> list_opencode_models() {
  ProcessSpec spec;
  spec.program = resolve_cli_path("opencode");
  spec.args = {"models"};
  auto output = run_process(spec);
  if (!output) return Error{"Failed to run opencode models: " + output.error()};
  if (!output->succeeded()) {
    const std::string text =
        decode_utf8_lossy(output->standard_error) + decode_utf8_lossy(output->standard_output);
    return Error{std::string(trim(text))};
  }
  std::vector<std::string> models;
  for (const auto& line : split(decode_utf8_lossy(output->standard_output), '\n')) {
    const std::string_view name = trim(line);
    if (!name.empty()) models.emplace_back(name);
  }
  return models;
}

}  // namespace zarn

/*
 * Finds which named agent tools resolve to a file and whether each answers "--version", and lists
 * OpenCode's models. detect_installed_clis starts one async task per name; each task resolves the
 * path through the tool lookup and calls probe_agent_tool. probe_agent_tool checks a process-wide
 * cache, keyed by path and guarded by probes_mutex, before running the probe. A cached answer is
 * reused only while the file's stat identity matches, and a fresh answer is stored only if that
 * identity held across the run. list_opencode_models runs the resolved opencode separately and is
 * never cached.
 */
#include "env/agent_tools.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "env/shell_environment.h"
#include "env/tool_lookup.h"
#include "util/process.h"
#include "util/text.h"

namespace zarn {
namespace {

// What tells one version of a file from the next.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Nanoseconds since the epoch: 2 s plus 5 ns gives 2000000005, so two rewrites within the same
  // second still differ.
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// stat follows links, so this is the identity of the target; nothing when the file cannot be
// examined, which turns off both reuse and storing in probe_agent_tool.
std::optional<FileIdentity> identify(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size,
                      int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

struct KeptProbe {
  FileIdentity identity;
  std::optional<std::string> problem;
};

std::mutex probes_mutex;
std::map<std::string, KeptProbe> kept_probes;  // by path; guarded by probes_mutex

// Gives the first line that is not only white space, trimmed; empty when every line is blank or
// the text is empty.
std::string first_non_blank_line(std::string_view text) {
  for (const auto& line : split(text, '\n')) {
    const std::string_view kept = trim(line);
    if (!kept.empty()) return std::string(kept);
  }
  return {};
}

std::optional<std::string> run_version_probe(const std::string& path) {
  ProcessSpec spec;
  spec.program = path;
  spec.args = {"--version"};
  spec.stdin_data = "";
  spec.time_limit = kToolProbeTimeLimit;
  apply_shell_environment(spec);
  // A tool installed by a version manager finds its interpreter beside itself.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (auto& [name, value] : spec.env) {
    // Puts the tool's folder in front of the PATH entry that apply_shell_environment added; a bare
    // name has an empty parent, so PATH stays as it was.
    if (name == "PATH" && !folder.empty()) value = folder + ":" + value;
  }
  auto output = run_process(spec);
  // A launch failure is reported by the first non-blank line of its error text.
  if (!output) return first_non_blank_line(output.error());
  if (output->timed_out) {
    return "did not answer within " + std::to_string(kToolProbeTimeLimit.count()) + " seconds";
  }
  // Exit status 0 means working; otherwise standard error is preferred, then standard output, then
  // the exit code, and the signal only when there is no exit code.
  if (output->succeeded()) return std::nullopt;
  std::string line = first_non_blank_line(decode_utf8_lossy(output->standard_error));
  if (line.empty()) line = first_non_blank_line(decode_utf8_lossy(output->standard_output));
  if (!line.empty()) return line;
  if (output->exit_code) return "exited with code " + std::to_string(*output->exit_code);
  return "ended by signal " + std::to_string(output->term_signal.value_or(0));
}

}  // namespace

std::optional<std::string> probe_agent_tool(const std::string& path) {
  // Identity is taken before the probe so that a change during the run can be detected afterwards.
  const std::optional<FileIdentity> before = identify(path);
  if (before) {
    std::lock_guard lock(probes_mutex);
    const auto found = kept_probes.find(path);
    if (found != kept_probes.end() && found->second.identity == *before) {
      return found->second.problem;
    }
  }
  std::optional<std::string> problem = run_version_probe(path);
  // Kept only when the file stayed the same while it ran.
  if (before && identify(path) == before) {
    std::lock_guard lock(probes_mutex);
    kept_probes[path] = KeptProbe{*before, problem};
  }
  return problem;
}

std::vector<InstalledCli> detect_installed_clis(const std::vector<std::string>& binaries) {
  std::vector<std::future<std::optional<InstalledCli>>> lookups;
  lookups.reserve(binaries.size());
  for (const auto& binary : binaries) {
    // The name is captured by value because the task can run after the loop has moved on.
    lookups.push_back(std::async(std::launch::async, [binary]() -> std::optional<InstalledCli> {
      auto path = resolve_cli_path_optional(binary);
      if (!path) return std::nullopt;
      return InstalledCli{binary, *path, probe_agent_tool(*path)};
    }));
  }
  std::vector<InstalledCli> installed;
  for (auto& lookup : lookups) {
    // get() waits on each task in request order, so records keep the order asked whichever probe
    // finishes first, and each duplicate name gives its own record.
    if (auto found = lookup.get()) installed.push_back(std::move(*found));
  }
  return installed;
}

Result<std::vector<std::string>> list_opencode_models() {
  ProcessSpec spec;
  // resolve_cli_path falls back to the bare name, so a missing opencode shows up as a launch error
  // from run_process.
  spec.program = resolve_cli_path("opencode");
  spec.args = {"models"};
  auto output = run_process(spec);
  if (!output) return Error{"Failed to run opencode models: " + output.error()};
  if (!output->succeeded()) {
    // Standard error comes first, then standard output, joined with no separator before trimming.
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

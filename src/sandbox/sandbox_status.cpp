/*
 * Decides whether confinement is possible by running bwrap around true with a confinement's
 * namespace and mount flags, and turns the outcome into a reason a user can read.
 * sandbox_availability caches only a success, in a process-wide atomic, and require_sandbox wraps
 * a failure as an Error.
 */
#include "sandbox/sandbox_status.h"

#include <atomic>
#include <chrono>

#include "util/process.h"

namespace zarn {

namespace {

constexpr auto kProbeTimeLimit = std::chrono::seconds(10);

// The first line bwrap printed, without its own name in front.
std::string first_line_of(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  // Drops the 7-character "bwrap: " prefix, so "bwrap: No permissions..." becomes "No
  // permissions...".
  if (line.starts_with("bwrap: ")) line = line.substr(7);
  return line;
}

SandboxAvailability probe() {
  auto ran = run_process({.program = "bwrap",
                          .args = {"--unshare-user-try", "--unshare-pid", "--unshare-net",
                                   "--unshare-ipc", "--die-with-parent", "--ro-bind", "/", "/",
                                   "--proc", "/proc", "--dev", "/dev", "--cap-drop", "ALL", "true"},
                          .time_limit = kProbeTimeLimit});
  // A process that could not be started at all is reported as bwrap being missing.
  if (!ran) return {false, "bubblewrap (bwrap) is not installed"};
  if (ran->succeeded()) return {true, ""};
  if (ran->timed_out) return {false, "bubblewrap did not answer"};
  const std::string said = first_line_of(ran->standard_error);
  return {false, said.empty() ? "bubblewrap cannot create a sandbox here" : said};
}

}  // namespace

SandboxAvailability sandbox_availability() {
  // Concurrent first calls may each run the probe; storing true twice changes nothing.
  static std::atomic<bool> known_available{false};
  if (known_available.load()) return {true, ""};
  SandboxAvailability found = probe();
  if (found.available) known_available.store(true);
  return found;
}

Status require_sandbox() {
  const SandboxAvailability found = sandbox_availability();
  if (!found.available) return Error{"Sandbox unavailable: " + found.reason};
  return {};
}

}  // namespace zarn

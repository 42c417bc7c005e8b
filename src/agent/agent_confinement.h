// The confinement of one start (sandbox/confinement.h) for a card's workspace: the agent's run,
// the project's setup command, or the agent in the card's terminal with the shell after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/headless_run.h"
#include "sandbox/confinement.h"
#include "sandbox/sandbox_policy.h"
#include "util/result.h"

namespace zarn {

// Fails with "Sandbox unavailable: <reason>" when `policy` asks for confinement and the system
// cannot give it; succeeds at once without one.
Status check_sandbox_available(const std::optional<SandboxPolicy>& policy);

// The confinement of a start in the workspace of `project` on `branch`, with `readable_files`
// (the prompt file) visible inside, and under "model providers only" the run's network proxy at
// `proxy_socket` (sandbox/run_network.h); nothing (a null pointer) without a policy. Shared, so
// that a terminal session can hold it until it ends.
Result<std::shared_ptr<ConfinedRun>> confine_start(const std::string& project,
                                                   const AgentWorkspace& workspace,
                                                   const std::string& branch,
                                                   const std::optional<SandboxPolicy>& policy,
                                                   std::vector<std::string> readable_files = {},
                                                   std::string proxy_socket = {});

// The program and arguments the session's shell is started under: empty without confinement.
std::vector<std::string> confinement_of(const std::shared_ptr<ConfinedRun>& run);

}  // namespace zarn

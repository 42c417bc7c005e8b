/*
 * Connects a card's start to the sandbox layer. check_sandbox_available is tested first, then
 * confine_start builds and prepares a ConfinedRun, and confinement_of turns that run into the
 * program and arguments a session's shell is started under. A missing policy passes through all
 * three as "no confinement": a success, a null pointer and an empty vector.
 */
#include "agent/agent_confinement.h"

namespace zarn {

Status check_sandbox_available(const std::optional<SandboxPolicy>& policy) {
  // Without a policy, no confinement is asked for, so whether the system can give it does not
  // matter.
  if (!policy) return {};
  if (auto reason = sandbox_unavailable_reason()) return Error{"Sandbox unavailable: " + *reason};
  return {};
}

Result<std::shared_ptr<ConfinedRun>> confine_start(const std::string& project,
                                                   const AgentWorkspace& workspace,
                                                   const std::string& branch,
                                                   const std::optional<SandboxPolicy>& policy,
                                                   std::vector<std::string> readable_files,
                                                   std::string proxy_socket) {
  // A null pointer rather than an error; callers test the pointer before attaching a finish step.
  if (!policy) return std::shared_ptr<ConfinedRun>();
  auto request = confinement_request_for(project, workspace.worktree_path,
                                         workspace.uses_git ? branch : std::string(), *policy);
  if (!request) return std::move(request).take_error();
  // The prompt file and proxy socket are set on the request only after it is built from the
  // policy.
  request->readable_files = std::move(readable_files);
  request->proxy_socket = std::move(proxy_socket);
  auto run = ConfinedRun::prepare(std::move(*request));
  if (!run) return std::move(run).take_error();
  return std::make_shared<ConfinedRun>(std::move(*run));
}

std::vector<std::string> confinement_of(const std::shared_ptr<ConfinedRun>& run) {
  // Wrapping an empty command gives just the confinement's own prefix, which the session then puts
  // in front of its shell.
  return run ? run->wrap({}) : std::vector<std::string>{};
}

}  // namespace zarn

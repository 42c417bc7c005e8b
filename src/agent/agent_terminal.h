// Working with a card's agent by hand: the agent started interactively in the card's terminal
// (or in an external terminal window).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "git/worktree_setup.h"
#include "sandbox/sandbox_policy.h"
#include "util/result.h"

namespace zarn {

class PtyRegistry;

struct InteractiveAgentRequest {
  std::string project_path;
  std::string branch_name;
  std::string card_id;
  std::string base_branch;
  std::string agent_command;
  std::string agent_prompt;
  std::string agent_binary;
  bool prefer_external_terminal = false;
  WorktreeSetup setup;
  // Nothing: the agent, the setup command and the shell after them are not confined.
  std::optional<SandboxPolicy> sandbox;
  // Where a confined run's refused connections are told ("Blocked network access to …"); the
  // network under "model providers only" lasts as long as the session.
  std::function<void(const std::string& line)> network_log;
};

// Prepares the card's workspace (resolve_agent_workspace), then starts the agent interactively:
// in an external terminal when preferred, else as the card's terminal session ("cd <agent dir>
// && <agent>; exec <login shell>"), unless the card already has a session. Gives the worktree
// path (the project folder for a project without git).
Result<std::string> open_agent_in_terminal(PtyRegistry& registry,
                                           const InteractiveAgentRequest& request);

}  // namespace zarn

#include "agent/agent_terminal.h"

#include "agent/agent_command.h"
#include "agent/agent_confinement.h"
#include "agent/external_terminal.h"
#include "agent/headless_run.h"
#include "pty/registry.h"
#include "sandbox/run_network.h"
#include "util/shell_words.h"
#include "util/text.h"

namespace zarn {

Result<std::string> open_agent_in_terminal(PtyRegistry& registry,
                                           const InteractiveAgentRequest& request) {
  if (auto available = check_sandbox_available(request.sandbox); !available) {
    return std::move(available).take_error();
  }
  // An external terminal is no session of Zarn's: it cannot be confined, so a confined start
  // opens in the card's terminal. The external one gets the prompt as the tool's one argument.
  const bool external = request.prefer_external_terminal && !request.sandbox;
  const std::string command =
      external ? request.agent_binary + " \"{{prompt}}\"" : request.agent_command;
  auto passing = choose_prompt_passing(command, request.agent_prompt, request.agent_binary,
                                       AgentMode::kInteractive);
  if (!passing) return std::move(passing).take_error();
  auto workspace = resolve_agent_workspace(request.project_path, request.card_id,
                                           request.branch_name, request.base_branch, request.setup);
  if (!workspace) return std::move(workspace).take_error();
  const std::string& folder = workspace->agent_directory;
  if (external) {
    auto opened =
        open_agent_in_external_terminal(folder, request.agent_binary, request.agent_prompt);
    if (!opened) return std::move(opened).take_error();
    return workspace->worktree_path;
  }
  auto injected = inject_prompt_into_command(request.agent_command, request.agent_prompt,
                                             request.card_id, *passing);
  if (!injected) return std::move(injected).take_error();
  // A new worktree is set up in the terminal itself, in view; the agent starts only after a
  // setup that succeeded.
  const std::string setup =
      needs_setup_command(*workspace, request.setup)
          ? "printf 'Setup\\n' && {\n" + request.setup.setup_command + "\n} && "
          : "";
  const std::string text =
      "cd " + quote_shell_word(decode_utf8_lossy(folder)) + " && " + setup +
      build_agent_shell_command(injected->command, request.agent_binary, injected->prompt_file,
                                AgentMode::kInteractive, injected->on_standard_input);
  // The setup, the agent and the shell after it run in one confinement, which ends, and hands
  // the branch's commits over, when the session does.
  auto network = RunNetwork::start(request.sandbox, request.agent_binary,
                                   [log = request.network_log](const std::string& line) {
                                     if (log) log(line);
                                   });
  if (!network) return std::move(network).take_error();
  auto confined =
      confine_start(request.project_path, *workspace, request.branch_name, request.sandbox,
                    {injected->prompt_file}, (*network)->proxy_socket());
  if (!confined) return std::move(confined).take_error();
  std::function<void()> on_end;
  if (*confined) {
    on_end = [run = *confined, network = *network] { (void)run->finish(); };
  }
  if (auto spawned = registry.spawn_interactive(request.card_id, folder, text,
                                                confinement_of(*confined), std::move(on_end));
      !spawned) {
    return std::move(spawned).take_error();
  }
  return workspace->worktree_path;
}

}  // namespace zarn

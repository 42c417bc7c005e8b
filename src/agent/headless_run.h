// A headless agent run: the card's workspace is prepared, the agent runs in an orchestrated
// terminal session (its lines stream out as "agent-output"), and exactly one "agent-complete"
// reports how it ended, whether it changed anything and what to tell the user.
//
// execute_agent_task prepares the workspace and answers; the rest runs on a thread owned by the
// registry and only waits (on the session, git and find). Its events come after every line the
// session emitted, because the session's reader has finished before the outcome arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"
#include "git/worktree_setup.h"
#include "pty/registry.h"
#include "sandbox/sandbox_policy.h"
#include "util/result.h"

namespace zarn {

class AgentRunRecords;
class EventSink;

// Where a card's agent runs: its worktree and the agent's folder in it (the project's own
// sub-folder), or, for a project without git, the project folder for both.
struct AgentWorkspace {
  std::string worktree_path;
  std::string agent_directory;
  bool uses_git = false;
  bool created = false;     // the worktree was made or taken for this start
  bool from_ready = false;  // it was taken ready, its setup command already run
  std::string head;         // the commit checked out, when the start knew it without asking git
};

// Whether the project's setup command still has to run in the workspace: a worktree made for
// this start, not one taken ready.
bool needs_setup_command(const AgentWorkspace& workspace, const WorktreeSetup& setup);

// Validates the project folder and, for a repository, makes sure the card's worktree exists
// (ensure_prepared_worktree, prepared as `setup` asks) and creates the agent folder in it. Fails
// with the first step's message.
Result<AgentWorkspace> resolve_agent_workspace(const std::string& project_path,
                                               const std::string& card_id,
                                               const std::string& branch_name,
                                               const std::string& base_branch,
                                               const WorktreeSetup& setup);

// Runs a setup command in `folder` as the orchestrated session `session_id`. Fails with "Setup
// failed: <its last output line>" (or "exited with code <n>" when it printed nothing).
Status run_setup_command(PtyRegistry& registry, const std::string& session_id,
                         const std::string& folder, const std::string& command,
                         OrchestratedOptions options = {});

// Runs the project's setup command in a new worktree's agent folder as an orchestrated session
// of the card (run_setup_command), so its output reaches the card's log under a "Setup" heading
// and Stop ends it.
// Under `confinement` when it is not empty (OrchestratedOptions).
Status run_worktree_setup(PtyRegistry& registry, EventSink& events, const std::string& card_id,
                          const std::string& folder, const std::string& command,
                          std::vector<std::string> confinement = {});

// What a run can change in a worktree, as git sees it: the head commit, the status of tracked
// and untracked files, and the untracked paths with folders, empty ones included (which the
// status leaves out). Ignored files are no part of it: nothing of them reaches a review. Taken
// from git's index and a walk of untracked folders only, never of every file.
struct WorkspaceSnapshot {
  std::string head;
  std::string status;
  std::string untracked;

  bool operator==(const WorkspaceSnapshot&) const = default;
};
WorkspaceSnapshot snapshot_workspace(const std::string& directory);
// Its head commit alone.
std::string snapshot_workspace_head(const std::string& directory);

// Whether a run left anything to review: a snapshot that differs from `before`, changes git
// reports (tracked or untracked) beyond the files the setup command left untouched, or commits
// ahead of the base branch. A folder that is gone has none.
bool workspace_has_changes(const std::string& agent_directory, const std::string& base_branch,
                           const WorkspaceSnapshot& before);

// The message for a failed run of `binary`. Sign-in failures of Claude and Codex (in the text or
// the tool's own error line) get their fixed advice; otherwise "Agent exited with code <n>" (or
// "Agent failed:" without a code) above the tool's error line, when there is one and the tail
// lacks it, and the last five non-blank lines of the text.
std::string format_agent_error(const std::string& text, std::optional<int32_t> exit_code,
                               std::string_view binary = {},
                               const std::optional<std::string>& error_line = std::nullopt);

struct AgentRunRequest {
  std::string card_id;
  std::string project_path;
  std::string branch_name;
  std::string base_branch;
  std::string agent_command;
  std::string agent_prompt;
  std::string agent_binary;
  int64_t started_at = 0;  // milliseconds since the epoch; names the run in the run records
  // Stop the run after this long without output; 0: never.
  uint32_t idle_timeout_seconds = 0;
  WorktreeSetup setup;
  // Nothing: the run, and its setup command, are not confined.
  std::optional<SandboxPolicy> sandbox;
  // The run's network proxy (sandbox/run_network.h), set by the start; empty: none.
  std::string proxy_socket;
};

// Runs the agent in the prepared workspace (through its event stream when the tool has one,
// stream_formats.h), waits for it and gives the completion report with the usage the tool
// reported. Blocks for the whole run.
AgentComplete run_headless_agent(PtyRegistry& registry, const AgentRunRequest& request,
                                 const AgentWorkspace& workspace);

// Refuses a prompt the tool cannot be given (choose_prompt_passing), prepares the workspace (a
// new worktree's setup command run and what it changed noted, git/setup_changes.h; a ready one's
// setup output shown), then starts run_headless_agent on a registry thread, which emits
// "agent-complete" when it ends. Fails (and sends nothing) when the workspace cannot be prepared.
// With `runs`, the run is recorded before it begins and its outcome before "agent-complete" is
// sent, so a page that hears the event finds the outcome to acknowledge.
Status execute_agent_task(PtyRegistry& registry, EventSink& events, AgentRunRecords* runs,
                          AgentRunRequest request);

}  // namespace zarn

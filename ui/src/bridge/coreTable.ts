// Written by scripts/describe-core from `zarn call --describe`: the core's command table and
// event names, which the page's own table (commands.ts) must match. Do not edit by hand.
export const coreTable = {
  "commands": {
    "abort_worktree_merge": {
      "worktreePath": "string"
    },
    "acknowledge_agent_run": {
      "cardId": "string",
      "startedAt": "number"
    },
    "cancel_agent_task": {
      "cardId": "string"
    },
    "check_base_branch": {
      "projectPath": "string",
      "branch": "string"
    },
    "check_project_uses_git": {
      "projectPath": "string"
    },
    "cleanup_stale_worktrees": {
      "projectPath": "string",
      "worktreePaths": "string[]"
    },
    "close_card_pty": {
      "cardId": "string"
    },
    "create_pull_request": {
      "projectPath": "string",
      "worktreePath": "string",
      "branchName": "string",
      "baseBranch": "string",
      "title": "string",
      "body": "string",
      "commitMessage": "string"
    },
    "create_worktree": {
      "projectPath": "string",
      "branchName": "string",
      "cardId": "string",
      "baseBranch": "string"
    },
    "delete_recovery": {
      "recoveryId": "string"
    },
    "detect_installed_clis": {
      "binaries": "string[]"
    },
    "dialog.list_folder": {
      "path": "string"
    },
    "dialog.message": {
      "message": "string",
      "title?": "string | null",
      "kind?": "string | null"
    },
    "dialog.open": {
      "title?": "string | null",
      "directory?": "boolean | null",
      "multiple?": "boolean | null",
      "defaultPath?": "string | null",
      "filters?": "unknown"
    },
    "dialog.save": {
      "title?": "string | null",
      "defaultPath?": "string | null",
      "filters?": "unknown"
    },
    "discard_worktree": {
      "projectPath": "string",
      "branchName": "string",
      "worktreePath": "string",
      "usesGit": "boolean",
      "cardTitle?": "string | null"
    },
    "event.emit": {
      "event": "string",
      "payload?": "unknown"
    },
    "execute_agent_task": {
      "cardId": "string",
      "projectPath": "string",
      "branchName": "string",
      "baseBranch": "string",
      "agentCommand": "string",
      "agentPrompt": "string",
      "agentBinary": "string",
      "startedAt?": "number | null",
      "idleTimeoutSeconds?": "number | null",
      "copyPatterns?": "string[] | null",
      "sparseFolders?": "string[] | null",
      "setupCommand?": "string | null",
      "readyWorktrees?": "number | null",
      "sandbox?": "unknown"
    },
    "get_branch_diff": {
      "projectPath": "string",
      "baseBranch": "string",
      "branchName": "string",
      "worktreePath": "string",
      "cardId": "string",
      "usesGit": "boolean",
      "sinceMs": "number"
    },
    "get_branch_diff_structured": {
      "projectPath": "string",
      "baseBranch": "string",
      "branchName": "string",
      "worktreePath": "string",
      "cardId": "string",
      "usesGit": "boolean",
      "sinceMs": "number"
    },
    "get_branch_sync_status": {
      "projectPath": "string",
      "branchName": "string",
      "baseBranch": "string",
      "worktreePath": "string"
    },
    "get_card_pty_buffer": {
      "cardId": "string"
    },
    "get_default_branch": {
      "projectPath": "string"
    },
    "get_demo_calculator_path": {},
    "get_diff_stats": {
      "projectPath": "string",
      "baseBranch": "string",
      "branchName": "string",
      "worktreePath": "string",
      "cardId": "string",
      "usesGit": "boolean",
      "sinceMs": "number"
    },
    "get_pr_status": {
      "projectPath": "string",
      "prUrl": "string"
    },
    "init_git_repository": {
      "projectPath": "string"
    },
    "is_card_pty_alive": {
      "cardId": "string"
    },
    "keep_worktrees_ready": {
      "projectPath": "string",
      "baseBranch": "string",
      "copyPatterns?": "string[] | null",
      "sparseFolders?": "string[] | null",
      "setupCommand?": "string | null",
      "readyWorktrees?": "number | null",
      "sandbox?": "unknown"
    },
    "list_agent_runs": {},
    "list_directory": {
      "path": "string"
    },
    "list_github_issues": {
      "projectPath": "string",
      "limit?": "number | null"
    },
    "list_opencode_models": {},
    "list_recoveries": {},
    "list_stale_worktrees": {
      "projectPath": "string",
      "activeCardIds": "string[]",
      "boardProjectPaths?": "string[] | null"
    },
    "merge_and_cleanup": {
      "projectPath": "string",
      "branchName": "string",
      "worktreePath": "string",
      "commitMessage": "string",
      "usesGit": "boolean",
      "baseBranch": "string",
      "cardTitle?": "string | null"
    },
    "open_agent_in_terminal": {
      "projectPath": "string",
      "branchName": "string",
      "cardId": "string",
      "baseBranch": "string",
      "agentCommand": "string",
      "agentPrompt": "string",
      "agentBinary": "string",
      "preferExternalTerminal?": "boolean | null",
      "copyPatterns?": "string[] | null",
      "sparseFolders?": "string[] | null",
      "setupCommand?": "string | null",
      "readyWorktrees?": "number | null",
      "sandbox?": "unknown"
    },
    "opener.open_url": {
      "url": "string"
    },
    "opener.reveal": {
      "path": "string"
    },
    "read_text_file": {
      "path": "string"
    },
    "ready_worktrees_disk_usage": {
      "projectPath": "string"
    },
    "resize_card_pty": {
      "cardId": "string",
      "cols": "number",
      "rows": "number"
    },
    "resolve_workspace_paths_command": {
      "projectPath": "string",
      "cardId": "string"
    },
    "resolve_worktree_path_command": {
      "projectPath": "string",
      "cardId": "string"
    },
    "restore_recovery": {
      "recoveryId": "string",
      "targetFolder": "string"
    },
    "sandbox_status": {},
    "secret_delete": {
      "key": "string"
    },
    "secret_get": {
      "key": "string"
    },
    "secret_set": {
      "key": "string",
      "value": "string"
    },
    "spawn_card_pty_shell": {
      "cardId": "string",
      "cwd": "string"
    },
    "store.delete": {
      "name": "string",
      "key": "string",
      "writer?": "unknown"
    },
    "store.get": {
      "name": "string",
      "key": "string"
    },
    "store.get_revised": {
      "name": "string",
      "key": "string"
    },
    "store.load": {
      "name": "string"
    },
    "store.save": {
      "name": "string"
    },
    "store.set": {
      "name": "string",
      "key": "string",
      "value": "unknown",
      "writer?": "unknown",
      "baseRevision?": "unknown"
    },
    "update_worktree_from_base": {
      "projectPath": "string",
      "worktreePath": "string",
      "baseBranch": "string",
      "commitMessage": "string"
    },
    "validate_git_repository": {
      "projectPath": "string"
    },
    "validate_project_path": {
      "projectPath": "string"
    },
    "window.close": {},
    "window.is_focused": {},
    "window.is_maximized": {},
    "window.minimize": {},
    "window.show_and_focus": {},
    "window.start_dragging": {},
    "window.toggle_maximize": {},
    "write_card_pty": {
      "cardId": "string",
      "data": "string"
    },
    "write_text_file": {
      "path": "string",
      "contents": "string"
    }
  },
  "doors": {
    "store.load": "both",
    "store.get": "both",
    "store.get_revised": "both",
    "store.set": "both",
    "store.delete": "both",
    "store.save": "both",
    "event.emit": "both",
    "dialog.list_folder": "both",
    "opener.open_url": "both",
    "opener.reveal": "both",
    "window.start_dragging": "window",
    "window.minimize": "window",
    "window.toggle_maximize": "window",
    "window.show_and_focus": "window",
    "window.close": "window",
    "window.is_maximized": "window",
    "window.is_focused": "window",
    "dialog.open": "window",
    "dialog.save": "window",
    "dialog.message": "window"
  },
  "events": [
    "agent-output",
    "agent-complete",
    "pty-output",
    "store-changed"
  ]
} as const;

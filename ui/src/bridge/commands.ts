// The core's command table as the page sees it: every command with its argument keys and its
// result, and the events with their payloads. `callCore` is the page's only way to run a core
// command, so a misspelt name or key is a compile error. Failures reject with the core's message
// string, unchanged. The compile also checks this table against the core's own (coreTable.ts,
// written from `zarn call --describe`), so a command, argument or event renamed in the core fails
// the page's build until both agree.
import type { coreTable } from './coreTable';
import { invoke, type DialogFilter, type MessageKind } from './index';

export interface InstalledCli {
  binary: string;
  path: string;
  // Present when the tool was found but its version check failed: the first line of its error.
  problem?: string;
}

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export interface GithubIssue {
  number: number;
  title: string;
  body: string;
  url: string;
  labels: string[];
  assignee: string | null;
}

export interface StaleWorktree {
  path: string;
  branch: string | null;
  cardId: string | null;
}

export interface WorkspacePaths {
  worktree_path: string;
  agent_workspace: string;
}

export interface DiffFileEntry {
  path: string;
  status: string;
  additions: number;
  deletions: number;
  patch: string;
}

export interface DiffReviewData {
  files: DiffFileEntry[];
  statusSummary: string | null;
}

export interface DiffStats {
  additions: number;
  deletions: number;
  files: number;
}

export interface WorktreeUpdateResult {
  merged: boolean;
  conflicts: string[];
}

export interface BranchSyncStatus {
  behind: number;
  ahead: number;
  mergeInProgress: boolean;
  conflicts: string[];
  remoteAheadOfBase: number;
  checkedRemote: string | null;
}

export interface PrStatus {
  state: string;
  checks: string | null;
}

// One recovery copy: work Zarn saved before it removed a card's worktree or branch.
export interface RecoveredWork {
  id: string;
  path: string;
  projectName: string;
  projectPath: string;
  cardId: string;
  // How the page named the card when the copy was made; older copies have none.
  cardTitle?: string;
  branch: string | null;
  worktreePath: string;
  reason: string;
  createdAt: number;
  head: string | null;
  bundleRef: string | null;
  hasChanges: boolean;
  hasIgnoredFiles: boolean;
  hasFiles: boolean;
  commitCount: number;
  bytes: number;
}

export interface AgentOutput {
  card_id: string;
  line: string;
}

export interface AgentComplete {
  card_id: string;
  success: boolean;
  message: string;
  has_changes: boolean;
  cancelled: boolean;
  // What the agent tool itself reported; absent when it gave no figure.
  cost_usd?: number;
  input_tokens?: number;
  output_tokens?: number;
}

// A headless run the core still runs, or one that ended and no page has taken yet.
export interface AgentRun {
  card_id: string;
  project_path: string;
  started_at: number;
  outcome: AgentComplete | null;
  log_tail: string;
}

export interface PtyOutput {
  card_id: string;
  data: string;
}

export interface StoreChanged {
  name: string;
  key: string;
  // The name the writing page gave itself; null when it gave none.
  writer: string | null;
  revision: number;
}

// The events the core emits.
export interface CoreEvents {
  'agent-output': AgentOutput;
  'agent-complete': AgentComplete;
  'pty-output': PtyOutput;
  'store-changed': StoreChanged;
}

// Events that are not the core's own: those pages send each other through it (`emit`), which the
// core passes on unread, and the files dropped onto the window.
export interface PageEvents {
  'zarn-diagnostic': unknown;
  'window-file-drop': unknown;
}

export type BridgeEvents = CoreEvents & PageEvents;
export type EventName = keyof BridgeEvents;

type ProjectPath = { projectPath: string };
type DiffArgs = {
  projectPath: string;
  baseBranch: string;
  branchName: string;
  worktreePath: string;
  cardId: string;
  usesGit: boolean;
  sinceMs: number;
};
// A confined start's reach (the core's `sandbox` argument); left out: not confined.
export interface SandboxArgument {
  network: 'providers' | 'open' | 'none';
  allowHosts: string[];
  hidePaths: string[];
  writablePaths: string[];
}
export interface SandboxStatus {
  available: boolean;
  reason: string | null;
}
type AgentLaunchArgs = {
  cardId: string;
  projectPath: string;
  branchName: string;
  baseBranch: string;
  agentCommand: string;
  agentPrompt: string;
  agentBinary: string;
  copyPatterns?: string[];
  sparseFolders?: string[];
  setupCommand?: string;
  readyWorktrees?: number;
  sandbox?: SandboxArgument;
};

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

export interface CoreCommands {
  validate_project_path: Command<ProjectPath, null>;
  check_project_uses_git: Command<ProjectPath, boolean>;
  validate_git_repository: Command<ProjectPath, null>;
  init_git_repository: Command<ProjectPath, null>;
  get_default_branch: Command<ProjectPath, string>;
  check_base_branch: Command<{ projectPath: string; branch: string }, null>;
  get_demo_calculator_path: Command<Record<string, never>, string>;
  create_worktree: Command<
    { projectPath: string; branchName: string; cardId: string; baseBranch: string },
    string
  >;
  resolve_worktree_path_command: Command<{ projectPath: string; cardId: string }, string>;
  resolve_workspace_paths_command: Command<{ projectPath: string; cardId: string }, WorkspacePaths>;
  list_stale_worktrees: Command<
    { projectPath: string; activeCardIds: string[]; boardProjectPaths?: string[] },
    StaleWorktree[]
  >;
  cleanup_stale_worktrees: Command<{ projectPath: string; worktreePaths: string[] }, number>;
  list_recoveries: Command<Record<string, never>, RecoveredWork[]>;
  sandbox_status: Command<Record<string, never>, SandboxStatus>;
  restore_recovery: Command<{ recoveryId: string; targetFolder: string }, string>;
  delete_recovery: Command<{ recoveryId: string }, null>;

  get_branch_diff: Command<DiffArgs, string>;
  get_branch_diff_structured: Command<DiffArgs, DiffReviewData>;
  get_diff_stats: Command<DiffArgs, DiffStats>;
  merge_and_cleanup: Command<
    {
      projectPath: string;
      branchName: string;
      worktreePath: string;
      commitMessage: string;
      usesGit: boolean;
      baseBranch: string;
      cardTitle?: string;
    },
    null
  >;
  // The folder of the recovery copy kept before the work went, or null when nothing was lost.
  discard_worktree: Command<
    { projectPath: string; branchName: string; worktreePath: string; usesGit: boolean; cardTitle?: string },
    string | null
  >;
  update_worktree_from_base: Command<
    { projectPath: string; worktreePath: string; baseBranch: string; commitMessage: string },
    WorktreeUpdateResult
  >;
  abort_worktree_merge: Command<{ worktreePath: string }, null>;
  get_branch_sync_status: Command<
    { projectPath: string; branchName: string; baseBranch: string; worktreePath: string },
    BranchSyncStatus
  >;

  execute_agent_task: Command<AgentLaunchArgs & { startedAt?: number; idleTimeoutSeconds?: number }, null>;
  keep_worktrees_ready: Command<
    Omit<AgentLaunchArgs, 'cardId' | 'branchName' | 'agentCommand' | 'agentPrompt' | 'agentBinary'>,
    null
  >;
  ready_worktrees_disk_usage: Command<{ projectPath: string }, number>;
  list_agent_runs: Command<Record<string, never>, AgentRun[]>;
  acknowledge_agent_run: Command<{ cardId: string; startedAt: number }, boolean>;
  cancel_agent_task: Command<{ cardId: string }, null>;
  open_agent_in_terminal: Command<AgentLaunchArgs & { preferExternalTerminal?: boolean }, string>;
  spawn_card_pty_shell: Command<{ cardId: string; cwd: string }, null>;
  write_card_pty: Command<{ cardId: string; data: string }, null>;
  resize_card_pty: Command<{ cardId: string; cols: number; rows: number }, null>;
  close_card_pty: Command<{ cardId: string }, null>;
  get_card_pty_buffer: Command<{ cardId: string }, string | null>;
  is_card_pty_alive: Command<{ cardId: string }, boolean>;

  list_github_issues: Command<{ projectPath: string; limit?: number | null }, GithubIssue[]>;
  create_pull_request: Command<
    {
      projectPath: string;
      worktreePath: string;
      branchName: string;
      baseBranch: string;
      title: string;
      body: string;
      commitMessage: string;
    },
    string
  >;
  get_pr_status: Command<{ projectPath: string; prUrl: string }, PrStatus>;
  detect_installed_clis: Command<{ binaries: string[] }, InstalledCli[]>;
  list_opencode_models: Command<Record<string, never>, string[]>;
  list_directory: Command<{ path: string }, DirEntry[]>;
  read_text_file: Command<{ path: string }, string>;
  write_text_file: Command<{ path: string; contents: string }, null>;
  secret_get: Command<{ key: string }, string | null>;
  secret_set: Command<{ key: string; value: string }, null>;
  secret_delete: Command<{ key: string }, null>;
}

export interface StoreWrite {
  written: boolean;
  revision: number;
}

// The commands the doors add to the core's table (bridge/index.ts calls them through `callDoor`):
// the store files, events between pages, the in-page picker's folder listing and the opener in
// both doors, the window's controls and dialogs in the window only.
export interface DoorCommands {
  'store.load': Command<{ name: string }, unknown>;
  'store.get': Command<{ name: string; key: string }, unknown>;
  'store.get_revised': Command<{ name: string; key: string }, { value: unknown; revision: number }>;
  'store.set': Command<
    { name: string; key: string; value: unknown; writer?: string; baseRevision?: number },
    StoreWrite
  >;
  'store.delete': Command<{ name: string; key: string; writer?: string }, StoreWrite>;
  // The core answers null; the page takes it as nothing.
  'store.save': Command<{ name: string }, void>;
  'event.emit': Command<{ event: EventName; payload?: unknown }, void>;
  'dialog.list_folder': Command<{ path: string }, unknown>;
  'opener.open_url': Command<{ url: string }, null>;
  'opener.reveal': Command<{ path: string }, null>;
  'dialog.open': Command<
    { title?: string; directory?: boolean; multiple?: boolean; defaultPath?: string; filters?: DialogFilter[] },
    string | string[] | null
  >;
  'dialog.save': Command<{ title?: string; defaultPath?: string; filters?: DialogFilter[] }, string | null>;
  'dialog.message': Command<{ message: string; title?: string; kind?: MessageKind }, null>;
  'window.start_dragging': Command<Record<string, never>, null>;
  'window.minimize': Command<Record<string, never>, null>;
  'window.toggle_maximize': Command<Record<string, never>, null>;
  'window.show_and_focus': Command<Record<string, never>, null>;
  'window.close': Command<Record<string, never>, null>;
  'window.is_maximized': Command<Record<string, never>, boolean>;
  'window.is_focused': Command<Record<string, never>, boolean>;
}

export type DoorCommandName = keyof DoorCommands;
export type DoorCommandArgs<K extends DoorCommandName> = DoorCommands[K]['args'];
export type DoorCommandResult<K extends DoorCommandName> = DoorCommands[K]['result'];

export type CommandName = keyof CoreCommands;
export type CommandArgs<K extends CommandName> = CoreCommands[K]['args'];
export type CommandResult<K extends CommandName> = CoreCommands[K]['result'];

export function callCore<K extends CommandName>(
  name: K,
  ...args: CommandArgs<K> extends Record<string, never> ? [] : [CommandArgs<K>]
): Promise<CommandResult<K>> {
  return invoke<CommandResult<K>>(name, (args[0] ?? {}) as Record<string, unknown>);
}

// --- the check against the core's table --------------------------------------------------------

type CoreTable = (typeof coreTable)['commands'];
type CoreEventName = (typeof coreTable)['events'][number];

// The TypeScript type of a described argument type ("string[] | null" is string[] | null).
type DescribedType<Text> = Text extends `${infer Base} | null`
  ? DescribedType<Base> | null
  : Text extends 'string'
    ? string
    : Text extends 'number'
      ? number
      : Text extends 'boolean'
        ? boolean
        : Text extends 'string[]'
          ? string[]
          : unknown;

type Flat<T> = { [K in keyof T]: T[K] };
// A described command's arguments as an object type; a key ending in "?" is optional.
type DescribedArgs<D> = Flat<
  { [K in keyof D as K extends `${string}?` ? never : K]: DescribedType<D[K]> } & {
    [K in keyof D as K extends `${infer Key}?` ? Key : never]?: DescribedType<D[K]>;
  }
>;

// Record<string, never> (no arguments) has no keys of its own.
type OwnArgs<T> = string extends keyof T ? Record<never, never> : T;
type RequiredKeys<T> = { [K in keyof T]-?: Record<never, never> extends Pick<T, K> ? never : K }[keyof T];
type OptionalKeys<T> = Exclude<keyof T, RequiredKeys<T>>;
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
// The same keys, each optional on both sides or neither, and every value the page may pass one
// the core takes.
type ArgsAgree<Page, Core> =
  Same<RequiredKeys<Page>, RequiredKeys<Core>> extends true
    ? Same<OptionalKeys<Page>, OptionalKeys<Core>> extends true
      ? [Page] extends [Core]
        ? true
        : false
      : false
    : false;

type PageCommands = CoreCommands & DoorCommands;
type PageCommandName = keyof PageCommands;
type SharedCommand = PageCommandName & keyof CoreTable;
type CommandsWithOtherArgs = {
  [K in SharedCommand]: ArgsAgree<OwnArgs<PageCommands[K]['args']>, DescribedArgs<CoreTable[K]>> extends true
    ? never
    : K;
}[SharedCommand];

type NothingDiffers<Names extends never> = Names;
// Each fails the compile naming what differs from the core's table; run scripts/describe-core
// after changing the core, then bring this file in line.
export type CommandsOnlyInTheCore = NothingDiffers<Exclude<keyof CoreTable, PageCommandName>>;
export type CommandsOnlyInThePage = NothingDiffers<Exclude<PageCommandName, keyof CoreTable>>;
// A command the page calls as a door's must be one the core lists as a door's.
export type DoorCommandsNotInTheDoors = NothingDiffers<Exclude<DoorCommandName, keyof (typeof coreTable)['doors']>>;
export type CommandsWhoseArgumentsDiffer = NothingDiffers<CommandsWithOtherArgs>;
export type EventsOnlyInTheCore = NothingDiffers<Exclude<CoreEventName, keyof CoreEvents>>;
export type EventsOnlyInThePage = NothingDiffers<Exclude<keyof CoreEvents, CoreEventName>>;

// The board's records: what the page owns and keeps in the board store. Optional fields are left
// out when cleared, never stored as null, so every reader can test with `=== undefined`.
import type { DiffStats } from '../bridge/commands';

export type ColumnId = 'tasks' | 'in-progress' | 'in-review' | 'done';
export type AgentStatus = 'idle' | 'running';
export type MainView = 'board' | 'terminal';
export type SidebarTab = 'tasks' | 'files';

export const COLUMNS: readonly { id: ColumnId; title: string; sidebarLabel: string | null }[] = [
  { id: 'tasks', title: 'Tasks', sidebarLabel: 'Queued' },
  { id: 'in-progress', title: 'In Progress', sidebarLabel: 'In Progress' },
  { id: 'in-review', title: 'In Review', sidebarLabel: 'In Review' },
  { id: 'done', title: 'Done', sidebarLabel: null },
];

export interface FollowUp {
  text: string;
  at: number;
}

export interface ReviewComment {
  id: string;
  path: string;
  line: number;
  side: 'old' | 'new';
  lineText: string;
  anchorHash: string;
  body: string;
  at: number;
}

export interface CardTemplate {
  id: string;
  name: string;
  title: string;
  description: string;
  attachedFiles: string[];
  agentId?: string;
  openCodeModel?: string;
  claudeModel?: string;
  agentModel?: string;
  devServerUrl?: string;
}

export interface ProjectSettings {
  projectName: string;
  projectPath: string;
  defaultBranch: string;
  selectedAgentId: string;
  agentCommandTemplate: string;
  openCodeModel: string;
  usesGit: boolean;
  notifyOnAgentComplete: boolean;
  autoQueue: boolean;
  maxParallelAgents?: number;
  // Minutes without output after which a run is stopped; 0: never; absent: the default.
  idleStopMinutes?: number;
  autoArchiveMergedPrs: boolean;
  preferExternalTerminal?: boolean;
  cardTemplates?: CardTemplate[];
  // Ignored local files (gitignore patterns) copied into every new card worktree; absent: the
  // core's defaults (.env, .env.*, *.local).
  worktreeCopyPatterns?: string[];
  // Run in a new card worktree before the agent starts, through the login shell.
  setupCommand?: string;
  // Folders a new card worktree checks out (sparse checkout); absent or empty: all.
  sparseFolders?: string[];
  // Worktrees the core keeps prepared for the next starts; 0: off; absent: the default (2).
  readyWorktrees?: number;
  // Agent runs and setup commands start confined (board/sandbox.ts); absent: on.
  confineAgents?: boolean;
  // What a confined run reaches of the network; absent: 'providers'.
  sandboxNetwork?: SandboxNetwork;
  // "host" or "host:port" reachable besides the model providers' hosts.
  sandboxAllowHosts?: string[];
  // Absolute paths a confined run cannot see, besides those always hidden.
  sandboxHidePaths?: string[];
  // Absolute paths a confined run may write, besides its worktree and its tool's own state.
  sandboxWritablePaths?: string[];
}

export type SandboxNetwork = 'providers' | 'open' | 'none';

export interface Card {
  id: string;
  title: string;
  description: string;
  attachedFiles: string[];
  columnId: ColumnId;
  agentStatus: AgentStatus;
  agentLog: string;
  agentId?: string;
  openCodeModel?: string;
  claudeModel?: string;
  agentModel?: string;
  devServerUrl?: string;
  queued?: boolean;
  queuedAt?: number;
  archived?: boolean;
  archivedAt?: number;
  agentStartedAt?: number;
  // The network of its latest run (headless or in the terminal) when that run started confined;
  // absent: it started unconfined.
  confinedNetwork?: SandboxNetwork;
  branchName?: string;
  worktreePath?: string;
  agentWorkspacePath?: string;
  terminalSessionId?: string;
  agentHasChanges?: boolean;
  diffStats?: DiffStats;
  diffStatsRefreshedAt?: number;
  followUps?: FollowUp[];
  pendingFollowUp?: string;
  reviewComments?: ReviewComment[];
  raceGroupId?: string;
  prUrl?: string;
  prState?: string;
  prChecks?: string;
  issueUrl?: string;
  issueNumber?: number;
  costUsd?: number;
  tokensUsed?: number;
  // Read from a board file whose worktree and branch for it were not brought along; cleared when
  // the card starts again.
  importedWithoutWorktree?: boolean;
}

// What a caller gives to add a card: everything but the id and the fields addCard forces.
export type NewCard = Omit<Card, 'id' | 'columnId' | 'agentStatus' | 'agentLog'> &
  Partial<Pick<Card, 'columnId' | 'agentStatus' | 'agentLog'>>;

// A partial update; a key present with the value undefined removes that field.
export type CardPatch = { [K in keyof Card]?: Card[K] | undefined };
export type SettingsPatch = { [K in keyof ProjectSettings]?: ProjectSettings[K] | undefined };

export interface Project {
  id: string;
  settings: ProjectSettings;
  cards: Card[];
  updatedAt: number;
  mainView?: MainView;
}

export interface BoardState {
  projects: Project[];
  activeProjectId: string | null;
  contextTargetCardId: string | null;
  focusedCardId: string | null;
  leftSidebarTab: SidebarTab;
  fileExplorerRevision: number;
  boardSearch: string;
  boardFilterWaiting: boolean;
}

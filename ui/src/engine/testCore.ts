// An in-memory core for the engine's tests: the page's real bridge over a MemoryTransport whose
// handlers answer the commands the engine sends, a board with a git project set up to run
// agents, and helpers that play the core's "agent-output" and "agent-complete" events.
import { createCliStore } from '../agents/cliStore';
import { AgentLogStore } from '../board/agentLog';
import { createBoard } from '../board/store';
import type { Card, ProjectSettings } from '../board/types';
import { useTransport } from '../bridge/index';
import { callCore, type AgentComplete, type DiffStats, type PrStatus } from '../bridge/commands';
import { MemoryTransport, type MemoryHandler } from '../bridge/memory';
import { createBannerStore } from './banner';
import { createEngine } from './engine';

export const PROJECT = '/home/ann/app';

export function worktreeOf(cardId: string): string {
  return `/home/ann/zarn-worktrees/app/${cardId}`;
}

export function createTestCore(
  options: {
    installed?: string[];
    settings?: Partial<ProjectSettings>;
    // Further commands, or other answers for the ones above.
    handlers?: Record<string, MemoryHandler>;
  } = {},
) {
  const running = new Set<string>();
  const failures = new Map<string, string>();
  const prStates = new Map<string, PrStatus>();
  let diffStats: DiffStats = { additions: 3, deletions: 1, files: 1 };

  const failOr = (cmd: string, answer: (args: Record<string, unknown>) => unknown): MemoryHandler => (args) => {
    const failure = failures.get(cmd);
    if (failure !== undefined) throw failure;
    return answer(args);
  };
  const handlers: Record<string, MemoryHandler> = {
    detect_installed_clis: failOr('detect_installed_clis', () =>
      (options.installed ?? ['claude']).map((binary) => ({ binary, path: `/usr/bin/${binary}` })),
    ),
    validate_project_path: failOr('validate_project_path', () => null),
    resolve_workspace_paths_command: failOr('resolve_workspace_paths_command', (args) => ({
      worktree_path: worktreeOf(String(args.cardId)),
      agent_workspace: worktreeOf(String(args.cardId)),
    })),
    resolve_worktree_path_command: failOr('resolve_worktree_path_command', (args) => worktreeOf(String(args.cardId))),
    execute_agent_task: failOr('execute_agent_task', (args) => {
      const cardId = String(args.cardId);
      if (running.has(cardId)) throw `An agent is already running for card ${cardId}`;
      running.add(cardId);
      return null;
    }),
    cancel_agent_task: failOr('cancel_agent_task', () => null),
    close_card_pty: failOr('close_card_pty', () => null),
    is_card_pty_alive: failOr('is_card_pty_alive', () => false),
    spawn_card_pty_shell: failOr('spawn_card_pty_shell', () => null),
    open_agent_in_terminal: failOr('open_agent_in_terminal', (args) => worktreeOf(String(args.cardId))),
    get_diff_stats: failOr('get_diff_stats', () => diffStats),
    get_pr_status: failOr('get_pr_status', (args) => {
      const status = prStates.get(String(args.prUrl));
      if (!status) throw 'gh: no pull request found';
      return status;
    }),
    discard_worktree: failOr('discard_worktree', () => null),
    ...Object.fromEntries(Object.entries(options.handlers ?? {}).map(([cmd, handler]) => [cmd, failOr(cmd, handler)])),
  };
  const transport = new MemoryTransport(handlers);
  useTransport(transport);

  let nextId = 0;
  const board = createBoard({ newId: () => `id-${++nextId}`, now: () => Date.now() });
  board.actions.updateSettings({
    projectName: 'app',
    projectPath: PROJECT,
    defaultBranch: 'main',
    usesGit: true,
    maxParallelAgents: 2,
    ...options.settings,
  });
  const logs = new AgentLogStore(() => Date.now());
  const cli = createCliStore((binaries) => callCore('detect_installed_clis', { binaries }));
  const banner = createBannerStore();
  const notifications: { title: string; body: string; cardId: string }[] = [];
  const waiting = new Map<string, boolean>();
  const engine = createEngine({
    board,
    logs,
    cli,
    banner,
    notifier: { notify: (title, body, cardId) => void notifications.push({ title, body, cardId }) },
    setWaiting: (cardId, value) => waiting.set(cardId, value),
  });

  function complete(cardId: string, fields: Partial<AgentComplete> = {}): void {
    running.delete(cardId);
    transport.emit('agent-complete', {
      card_id: cardId,
      success: true,
      message: 'Agent finished',
      has_changes: true,
      cancelled: false,
      ...fields,
    });
  }

  return {
    transport,
    board,
    logs,
    cli,
    banner,
    engine,
    notifications,
    waiting,
    running,
    prStates,
    // Makes a command answer with this error until `succeed` is called for it.
    fail: (cmd: string, error: string) => failures.set(cmd, error),
    succeed: (cmd: string) => failures.delete(cmd),
    setDiffStats: (stats: DiffStats) => {
      diffStats = stats;
    },
    card: (cardId: string) => board.actions.getCard(cardId),
    // Adding puts a card in Tasks; a test's own column and status are set afterwards.
    addCard(title: string, fields: Partial<Card> = {}): string {
      const { columnId, agentStatus, ...rest } = fields;
      const id = board.actions.addCard({ title, description: '', attachedFiles: [], ...rest });
      board.actions.updateCard(id, { ...(columnId ? { columnId } : {}), ...(agentStatus ? { agentStatus } : {}) });
      return id;
    },
    output: (cardId: string, line: string) => transport.emit('agent-output', { card_id: cardId, line }),
    complete,
    calls: (cmd: string) => transport.calls.filter((call) => call.cmd === cmd).map((call) => call.args),
  };
}

export type TestCore = ReturnType<typeof createTestCore>;

// Lets every promise chain that is ready run to its end (the handlers answer at once).
export async function settle(): Promise<void> {
  for (let round = 0; round < 20; round += 1) await Promise.resolve();
}

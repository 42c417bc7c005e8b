// The card's lifecycle in one place: each named step says which column a card goes to and which
// of its fields change, so that the engine, the review actions and races apply one rule each, and
// a step reaches the board as one write (another tab never sees half of it).
//
// The steps here are plain data; what calls the core, and when, stays with the callers.
import type { Card, CardPatch, ColumnId, SandboxNetwork } from '../board/types';
import type { AgentComplete } from '../bridge/commands';

export interface CardStep {
  // The column the card moves to first, when it moves.
  columnId?: ColumnId;
  patch: CardPatch;
}

// The card no longer points at a worktree: a card that did would open its shell, diff or next
// run in a folder that may be gone.
const worktreeCleared: CardPatch = {
  worktreePath: undefined,
  agentWorkspacePath: undefined,
  agentHasChanges: undefined,
};

// Nor at a branch: the card's next run starts a new one.
const workspaceCleared: CardPatch = { ...worktreeCleared, branchName: undefined };

// What the card's user asked of its agent after the first run.
const followUpsCleared: CardPatch = { followUps: undefined, pendingFollowUp: undefined };

// The card's work has left it (merged, handed to a pull request or thrown away): the log and the
// review comments were about that work.
const workLeft: CardPatch = { reviewComments: undefined, agentLog: '' };

// Everything a run leaves on a card, cleared when the card goes back to the start.
const runFields: CardPatch = {
  agentStartedAt: undefined,
  ...workspaceCleared,
  diffStats: undefined,
  diffStatsRefreshedAt: undefined,
  terminalSessionId: undefined,
  ...followUpsCleared,
  prUrl: undefined,
  prState: undefined,
  prChecks: undefined,
};

// How a run ended, for its card.
export type RunEnd = 'cancelled' | 'succeeded' | 'failed';

export function runEnd(outcome: AgentComplete): RunEnd {
  if (outcome.cancelled) return 'cancelled';
  return outcome.success ? 'succeeded' : 'failed';
}

// The line a run's end adds to the card's log.
export function runEndLine(outcome: AgentComplete): string {
  const lines: Record<RunEnd, string> = {
    cancelled: '\n[Cancelled]\n',
    succeeded: '',
    failed: `\n[Error] ${outcome.message}\n`,
  };
  return lines[runEnd(outcome)];
}

export const cardSteps = {
  // Every slot is busy: the card waits in Tasks, keeping the place in line it already had.
  queue: (queuedAt: number): CardStep => ({ columnId: 'tasks', patch: { queued: true, queuedAt, agentStatus: 'idle' } }),

  leaveQueue: (): CardStep => ({ patch: { queued: false, queuedAt: undefined } }),

  // Past the limit check, before the core is asked: the card shows in progress at once.
  beginStart: (): CardStep => ({ columnId: 'in-progress', patch: { queued: false, queuedAt: undefined } }),

  // The run is about to be asked of the core: the card runs from now on, its log starting empty.
  runBegun: (startedAt: number): CardStep => ({
    patch: { agentStatus: 'running', agentStartedAt: startedAt, agentLog: '' },
  }),

  // The core runs the agent: where it works, and the follow-up it was given (moved from pending to
  // the card's list of follow-ups).
  launched: (
    card: Card,
    paths: { branchName: string; worktreePath: string; agentWorkspacePath: string; confinedNetwork: SandboxNetwork | undefined },
    followUp: string,
    startedAt: number,
  ): CardStep => ({
    patch: {
      ...paths,
      terminalSessionId: paths.worktreePath,
      importedWithoutWorktree: undefined,
      ...(followUp === ''
        ? {}
        : { pendingFollowUp: undefined, followUps: [...(card.followUps ?? []), { text: followUp, at: startedAt }] }),
    },
  }),

  // The card's run was started by another page (two pages took the same queued card at once, and
  // the core let only the other one start it): this page shows that run.
  runningElsewhere: (startedAt: number): CardStep => ({
    columnId: 'in-progress',
    patch: { agentStatus: 'running', agentStartedAt: startedAt },
  }),

  // The core knows nothing of the card's run (it ended before the core's records began, or the
  // records were lost): the card stops running where it is.
  runUnknown: (): CardStep => ({ patch: { agentStatus: 'idle' } }),

  // An interactive agent session was opened in the card's worktree: a card still in Tasks is
  // under way from now on.
  shellOpened: (card: Card, branchName: string, worktree: string, openedAt: number, confinedNetwork: SandboxNetwork | undefined): CardStep => ({
    ...(card.columnId === 'tasks' ? { columnId: 'in-progress' as const } : {}),
    patch: {
      branchName,
      confinedNetwork,
      worktreePath: worktree,
      agentWorkspacePath: card.agentWorkspacePath ?? worktree,
      terminalSessionId: worktree,
      agentStartedAt: card.agentStartedAt ?? openedAt,
    },
  }),

  // The core refused the run: a card that came from review goes back there as it was; any other
  // card goes back to Tasks, out of the queue, with `agentLog` the start's own log when it printed
  // one (a setup that failed).
  startRefused: (before: Card | undefined, agentLog?: string): CardStep =>
    before?.columnId === 'in-review'
      ? {
          columnId: 'in-review',
          patch: { agentStatus: 'idle', agentLog: before.agentLog, agentStartedAt: before.agentStartedAt },
        }
      : { columnId: 'tasks', patch: { agentStatus: 'idle', queued: false, ...(agentLog === undefined ? {} : { agentLog }) } },

  // The run ended: a finished one goes to review, a cancelled or failed one back to Tasks, with
  // its cost and tokens added and `agentLog` the log's stored tail (the end line included).
  runEnded: (
    card: Card,
    outcome: AgentComplete,
    usage: { cost: number | undefined; tokens: number | undefined },
    agentLog: string,
  ): CardStep => ({
    columnId: runEnd(outcome) === 'succeeded' ? 'in-review' : 'tasks',
    patch: {
      agentStatus: 'idle',
      agentHasChanges: outcome.has_changes ?? true,
      ...(usage.cost === undefined ? {} : { costUsd: (card.costUsd ?? 0) + usage.cost }),
      ...(usage.tokens === undefined ? {} : { tokensUsed: (card.tokensUsed ?? 0) + usage.tokens }),
      agentLog,
    },
  }),

  // Send back to Tasks: the run's traces leave the card (its worktree stays on disk).
  sendBack: (): CardStep => ({
    columnId: 'tasks',
    patch: { ...runFields, agentStatus: 'idle', queued: false, queuedAt: undefined },
  }),

  moveToReview: (): CardStep => ({ columnId: 'in-review', patch: {} }),

  // The card's branch was merged into the project and its worktree and branch removed.
  merged: (): CardStep => ({ columnId: 'done', patch: { ...workspaceCleared, ...workLeft } }),

  // The side of a race picked in the comparison was merged: the card keeps its log and review
  // comments, the record of how it won.
  racePicked: (): CardStep => ({ columnId: 'done', patch: { ...workspaceCleared } }),

  // The card's branch was pushed and a pull request opened; the branch name stays for the poller.
  pullRequestOpened: (prUrl: string): CardStep => ({
    columnId: 'done',
    patch: { ...worktreeCleared, ...workLeft, prUrl, prState: 'open', prChecks: undefined },
  }),

  // Reject and discard: the work is gone and the card starts over in Tasks.
  discarded: (): CardStep => ({
    columnId: 'tasks',
    patch: { ...workspaceCleared, ...workLeft, ...followUpsCleared, raceGroupId: undefined, agentStatus: 'idle' },
  }),

  // Its race is settled and this card won or lost nothing: it no longer races.
  leaveRace: (): CardStep => ({ patch: { raceGroupId: undefined } }),

  // Another attempt of its race won: this card's work was thrown away and it goes to Done (the
  // caller archives it).
  raceLost: (): CardStep => ({
    columnId: 'done',
    patch: {
      ...workspaceCleared,
      ...followUpsCleared,
      raceGroupId: undefined,
      queuedAt: undefined,
      agentStatus: 'idle',
      queued: false,
    },
  }),
};

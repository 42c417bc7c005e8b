// Background refreshes that keep cards current without the user asking: a card tile's line
// counts while the tile is shown, and the pull requests of finished cards for the life of the
// window. Each returns the function that stops it; a stopped poller applies nothing more.
import { activeProject } from '../board/operations';
import type { Card, ProjectSettings } from '../board/types';
import { callCore } from '../bridge/commands';
import { cardWriter, findCard, findCardProject, type BoardHandle } from './boardAccess';
import type { Engine } from './engine';

export const REVIEW_STATS_MAX_AGE_MS = 5000;
export const RUNNING_STATS_INTERVAL_MS = 30000;
export const PR_POLL_INTERVAL_MS = 60000;

// What the tile's poller depends on: a change of this key means stop it and start a new one.
// The poller's own refreshes (the counts and their time) are not part of it.
export function diffStatsPollKey(card: Card, settings: ProjectSettings): string {
  return JSON.stringify([
    card.columnId,
    card.agentStatus,
    card.branchName,
    card.worktreePath,
    card.agentWorkspacePath,
    card.agentStartedAt,
    settings.projectPath,
    settings.defaultBranch,
    settings.usesGit,
  ]);
}

export function startDiffStatsPoller(
  board: BoardHandle,
  engine: Pick<Engine, 'refreshDiffStats'>,
  cardId: string,
  now: () => number = Date.now,
): () => void {
  const card = findCard(board.store.getState(), cardId);
  const settings = findCardProject(board.store.getState(), cardId)?.settings;
  if (!card || !settings) return () => {};

  if (card.columnId === 'in-review') {
    const refreshedAt = card.diffStatsRefreshedAt;
    if (refreshedAt === undefined || now() - refreshedAt > REVIEW_STATS_MAX_AGE_MS) {
      void engine.refreshDiffStats(cardId);
    }
    return () => {};
  }

  const isRunning = (current: Card | undefined) =>
    current?.columnId === 'in-progress' && current.agentStatus === 'running';
  if (!isRunning(card) || !settings.usesGit) return () => {};
  void engine.refreshDiffStats(cardId);
  const timer = setInterval(() => {
    if (isRunning(findCard(board.store.getState(), cardId))) void engine.refreshDiffStats(cardId);
    else clearInterval(timer);
  }, RUNNING_STATS_INTERVAL_MS);
  return () => clearInterval(timer);
}

const isFollowed = (card: Card) =>
  card.columnId === 'done' && card.prUrl !== undefined && card.prState !== 'merged' && card.prState !== 'closed';

// One pass at a time and one request at a time: a pass still under way when the next is due
// lets that one go.
export function startPrPoller(board: BoardHandle, now: () => number = Date.now): () => void {
  const cards = cardWriter(board, now);
  let stopped = false;
  let passRunning = false;

  async function pass(): Promise<void> {
    if (passRunning) return;
    passRunning = true;
    try {
      const project = activeProject(board.store.getState());
      const projectPath = project?.settings.projectPath ?? '';
      if (!project || projectPath.trim() === '') return;
      for (const { id, prUrl } of project.cards.filter(isFollowed)) {
        if (stopped) return;
        let status;
        try {
          status = await callCore('get_pr_status', { projectPath, prUrl: prUrl as string });
        } catch {
          continue;
        }
        if (stopped) return;
        cards.patch(id, { prState: status.state, prChecks: status.checks ?? undefined });
        const card = findCard(board.store.getState(), id);
        const autoArchive = findCardProject(board.store.getState(), id)?.settings.autoArchiveMergedPrs !== false;
        if (status.state === 'merged' && autoArchive && card && card.archived !== true) cards.archive(id);
      }
    } finally {
      passRunning = false;
    }
  }

  void pass();
  const timer = setInterval(() => void pass(), PR_POLL_INTERVAL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

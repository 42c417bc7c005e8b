// Keeps the active project's ready worktrees in step with its settings and its files, once one of
// its cards has been started: asked for when the board loads, when another project becomes active, when a setting they are prepared by
// changes, and when the window comes back into focus, at most twice a minute (the user may have
// edited a local file or moved the base branch meanwhile; the core then refreshes the copies and
// replaces stale ones).
import { useEffect } from 'react';
import { activeCards, activeSettings } from './operations';
import { boardStore, useBoard } from './store';
import type { BoardState } from './types';
import { keepWorktreesReady, readyWorktreeCount, worktreeSetupArgs } from './worktreeSetup';

// A project opened only to look at it costs no checkouts: the pool is made once one of its cards
// has been started (the start itself asks for it too). A count of 0 is always passed on, since it
// removes what an earlier visit left.
export function wantsReadyWorktrees(state: BoardState): boolean {
  if (readyWorktreeCount(activeSettings(state)) === 0) return true;
  return activeCards(state).some(
    (card) => card.agentStartedAt !== undefined || card.branchName !== undefined || card.worktreePath !== undefined,
  );
}

function keepActiveProjectReady(): void {
  const state = boardStore.getState();
  if (wantsReadyWorktrees(state)) keepWorktreesReady(activeSettings(state));
}

const FOCUS_REFRESH_INTERVAL_MS = 30_000;

export function useReadyWorktrees(): void {
  const preparedBy = useBoard((state) => {
    const settings = activeSettings(state);
    return JSON.stringify([
      settings.usesGit,
      settings.projectPath,
      settings.defaultBranch,
      worktreeSetupArgs(settings),
      wantsReadyWorktrees(state),
    ]);
  });
  useEffect(keepActiveProjectReady, [preparedBy]);
  useEffect(() => {
    let last = 0;
    const refresh = () => {
      // The refresh reads the whole project for its local files; switching windows back and forth
      // must not repeat that every few seconds.
      if (Date.now() - last < FOCUS_REFRESH_INTERVAL_MS) return;
      last = Date.now();
      keepActiveProjectReady();
    };
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, []);
}

// Keeps the active project's ready worktrees in step with its settings and its files: asked for
// when the board loads, when another project becomes active, when a setting they are prepared by
// changes, and when the window comes back into focus, at most twice a minute (the user may have
// edited a local file or moved the base branch meanwhile; the core then refreshes the copies and
// replaces stale ones).
import { useEffect } from 'react';
import { activeSettings } from './operations';
import { boardStore, useBoard } from './store';
import { keepWorktreesReady, worktreeSetupArgs } from './worktreeSetup';

const FOCUS_REFRESH_INTERVAL_MS = 30_000;

export function useReadyWorktrees(): void {
  const preparedBy = useBoard((state) => {
    const settings = activeSettings(state);
    return JSON.stringify([settings.usesGit, settings.projectPath, settings.defaultBranch, worktreeSetupArgs(settings)]);
  });
  useEffect(() => keepWorktreesReady(activeSettings(boardStore.getState())), [preparedBy]);
  useEffect(() => {
    let last = 0;
    const refresh = () => {
      // The refresh reads the whole project for its local files; switching windows back and forth
      // must not repeat that every few seconds.
      if (Date.now() - last < FOCUS_REFRESH_INTERVAL_MS) return;
      last = Date.now();
      keepWorktreesReady(activeSettings(boardStore.getState()));
    };
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, []);
}

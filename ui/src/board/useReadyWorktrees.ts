// Keeps the active project's ready worktrees in step with its settings and its files: asked for
// when the board loads, when another project becomes active, when a setting they are prepared by
// changes, and when the window comes back into focus (the user may have edited a local file or
// moved the base branch meanwhile; the core then refreshes the copies and replaces stale ones).
import { useEffect } from 'react';
import { activeSettings } from './operations';
import { boardStore, useBoard } from './store';
import { keepWorktreesReady, worktreeSetupArgs } from './worktreeSetup';

export function useReadyWorktrees(): void {
  const preparedBy = useBoard((state) => {
    const settings = activeSettings(state);
    return JSON.stringify([settings.usesGit, settings.projectPath, settings.defaultBranch, worktreeSetupArgs(settings)]);
  });
  useEffect(() => keepWorktreesReady(activeSettings(boardStore.getState())), [preparedBy]);
  useEffect(() => {
    const refresh = () => keepWorktreesReady(activeSettings(boardStore.getState()));
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, []);
}

// Keeps the active project's ready worktrees in step with its settings: asked for when the board
// loads, when another project becomes active, and when a setting they are prepared by changes.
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
}

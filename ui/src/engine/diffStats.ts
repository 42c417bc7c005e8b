// The line counts a card shows for its work: refreshed after a run ends, when the card is moved to
// review by hand, and when the base branch was merged into its branch.
import * as ops from '../board/operations';
import { callCore } from '../bridge/commands';
import { findCard, findCardProject, type BoardHandle } from './boardAccess';
import type { CardTransitions } from './transitions';

export function createDiffStatsRefresh(board: BoardHandle, transitions: CardTransitions, now: () => number) {
  return async function refreshDiffStats(cardId: string): Promise<void> {
    const state = board.store.getState();
    const card = findCard(state, cardId);
    const settings = findCardProject(state, cardId)?.settings;
    if (!card || !settings || settings.projectPath.trim() === '') return;
    try {
      const diffStats = await callCore('get_diff_stats', {
        projectPath: settings.projectPath,
        baseBranch: ops.baseBranchOf(settings),
        branchName: ops.branchNameOf(card),
        worktreePath: card.worktreePath ?? card.agentWorkspacePath ?? settings.projectPath,
        cardId,
        usesGit: settings.usesGit,
        sinceMs: card.agentStartedAt ?? now(),
      });
      transitions.edit(cardId, { diffStats, diffStatsRefreshedAt: now() });
    } catch {
      // The previous counts stay until a refresh succeeds.
    }
  };
}

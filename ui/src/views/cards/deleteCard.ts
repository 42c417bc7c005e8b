// Deleting a card from the edit dialog: its worktree and branch are discarded first, so a failure
// there leaves the card on the board with nothing lost; the rest cannot fail.
import type { AgentLogStore } from '../../board/agentLog';
import { activeProject, branchNameOf } from '../../board/operations';
import type { Card } from '../../board/types';
import { callCore } from '../../bridge/commands';
import type { BoardHandle } from '../../engine/boardAccess';
import { createTransitions } from '../../engine/transitions';

export type DeleteStage = 'idle' | 'armed' | 'deleting';

export function hasWorkspace(card: Card): boolean {
  return card.worktreePath !== undefined || card.branchName !== undefined;
}

export function deleteButtonText(stage: DeleteStage, card: Card): string {
  if (stage === 'deleting') return 'Deleting…';
  if (stage === 'idle') return 'Delete';
  return hasWorkspace(card) ? 'Discard changes & delete?' : 'Really delete?';
}

// Rejects with the core's message when the worktree cannot be discarded; the card then stays.
// The card is looked up in the active project when asked; the later steps address it by id, so a
// project switched meanwhile does not redirect them.
export async function deleteCard(
  board: BoardHandle,
  logs: AgentLogStore,
  cardId: string,
  now: () => number = Date.now,
): Promise<void> {
  const project = activeProject(board.store.getState());
  const card = project?.cards.find((candidate) => candidate.id === cardId);
  if (!project || !card) return;
  const { projectPath, usesGit } = project.settings;
  if (usesGit && hasWorkspace(card)) {
    const worktreePath =
      card.worktreePath ?? (await callCore('resolve_worktree_path_command', { projectPath, cardId }));
    const branchName = branchNameOf(card);
    await callCore('discard_worktree', { projectPath, branchName, worktreePath, usesGit });
  }
  await callCore('close_card_pty', { cardId }).catch(() => undefined);
  createTransitions(board, logs, now).deleted(card);
}

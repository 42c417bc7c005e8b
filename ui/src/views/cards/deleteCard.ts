// Deleting a card from the edit dialog: its worktree and branch are discarded first, so a failure
// there leaves the card on the board with nothing lost; the rest cannot fail.
import type { AgentLogStore } from '../../board/agentLog';
import { activeProject, hasWorkspace } from '../../board/operations';
import type { Card } from '../../board/types';
import { callCore } from '../../bridge/commands';
import type { BoardHandle } from '../../engine/boardAccess';
import { createTransitions } from '../../engine/transitions';
import { discardWorktree, keptCopyNotice } from '../../engine/worktree';

export type DeleteStage = 'idle' | 'armed' | 'deleting';

export function deleteButtonText(stage: DeleteStage, card: Card): string {
  if (stage === 'deleting') return 'Deleting…';
  if (stage === 'idle') return 'Delete';
  return hasWorkspace(card) ? 'Discard changes & delete?' : 'Really delete?';
}

// Rejects with the core's message when the worktree cannot be discarded; the card then stays.
// Resolves to the notice of a recovery copy kept of the card's work, '' when none was needed.
// The card is looked up in the active project when asked; the later steps address it by id, so a
// project switched meanwhile does not redirect them.
export async function deleteCard(
  board: BoardHandle,
  logs: AgentLogStore,
  cardId: string,
  now: () => number = Date.now,
): Promise<string> {
  const project = activeProject(board.store.getState());
  const card = project?.cards.find((candidate) => candidate.id === cardId);
  if (!project || !card) return '';
  const keptCopy = project.settings.usesGit && hasWorkspace(card) && (await discardWorktree(card, project.settings));
  await callCore('close_card_pty', { cardId }).catch(() => undefined);
  createTransitions(board, logs, now).deleted(card);
  return keptCopy ? keptCopyNotice(card) : '';
}

// Where a card's work lives on disk, and throwing that work away. The core removes the worktree
// and deletes the branch, keeping a recovery copy first; the card itself is left as it is, for
// the caller to change once the core agreed.
import { branchNameOf } from '../board/operations';
import type { Card, ProjectSettings } from '../board/types';
import { callCore } from '../bridge/commands';

// The card's worktree folder: the one recorded, else where the core puts the card's worktree. A
// project without git works in its own folder.
export async function worktreePathOf(card: Card, settings: ProjectSettings): Promise<string> {
  const { projectPath, usesGit } = settings;
  if (card.worktreePath !== undefined) return card.worktreePath;
  return usesGit ? callCore('resolve_worktree_path_command', { projectPath, cardId: card.id }) : projectPath;
}

// Where the page lists the copies the core keeps of work it removes.
export const recoveredWorkPlace = 'Settings → Recovered work';

// Rejects with the core's message when the worktree cannot be removed. Resolves to whether a
// recovery copy of the work was kept first.
export async function discardWorktree(card: Card, settings: ProjectSettings): Promise<boolean> {
  const { projectPath, usesGit } = settings;
  const worktreePath = await worktreePathOf(card, settings);
  const copy = await callCore('discard_worktree', {
    projectPath,
    branchName: branchNameOf(card),
    worktreePath,
    usesGit,
    cardTitle: card.title,
  });
  return copy !== null;
}

// The notice of a discard that kept a copy, naming where to find it.
export function keptCopyNotice(card: Card): string {
  return `Discarded “${card.title}”. A copy of its work was kept in ${recoveredWorkPlace}.`;
}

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

// Rejects with the core's message when the worktree cannot be removed.
export async function discardWorktree(card: Card, settings: ProjectSettings): Promise<void> {
  const { projectPath, usesGit } = settings;
  const worktreePath = await worktreePathOf(card, settings);
  await callCore('discard_worktree', { projectPath, branchName: branchNameOf(card), worktreePath, usesGit });
}

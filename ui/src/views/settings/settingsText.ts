// Small rules of the settings dialog that are worth their own tests.
import {
  clampIdleStopMinutes,
  clampParallelLimit,
  DEFAULT_IDLE_STOP_MINUTES,
  DEFAULT_PARALLEL_LIMIT,
} from '../../board/operations';
import type { RecoveredWork } from '../../bridge/commands';
import type { Card } from '../../board/types';

// An emptied field reads as 0 and is clamped to 1; text that is no number stores the default.
export function parallelEntry(text: string): number {
  const value = Number(text.trim());
  return Number.isFinite(value) ? clampParallelLimit(value) : DEFAULT_PARALLEL_LIMIT;
}

// An emptied field reads as 0 (never stop); text that is no number stores the default.
export function idleStopEntry(text: string): number {
  const value = Number(text.trim());
  return Number.isFinite(value) ? clampIdleStopMinutes(value) : DEFAULT_IDLE_STOP_MINUTES;
}

// Project paths are absolute: a relative one would name whatever folder Zarn was started from.
// The core refuses it with the same words.
export function relativePathProblem(path: string): string {
  const trimmed = path.trim();
  return trimmed === '' || trimmed.startsWith('/') ? '' : `Use the folder's full path, not ${trimmed}`;
}

export function agentSpend(cards: readonly Card[]): string {
  const total = cards.reduce((sum, card) => sum + (typeof card.costUsd === 'number' ? card.costUsd : 0), 0);
  if (!(total > 0)) return '';
  return total < 0.01 ? '<$0.01' : `$${total.toFixed(2)}`;
}

// The cards whose worktrees are not stale: running or in review, waiting in the queue or with a
// follow-up queued, and cards back in Tasks after a failed or cancelled run (they still name
// their worktree). A card sent back to Tasks by the user forgets its worktree, and so do deleted
// cards: theirs are stale.
export function cardsKeepingTheirWork(cards: readonly Card[]): string[] {
  return cards
    .filter(
      (card) =>
        card.columnId === 'in-progress' ||
        card.columnId === 'in-review' ||
        card.queued === true ||
        card.pendingFollowUp !== undefined ||
        (card.columnId === 'tasks' && card.worktreePath !== undefined),
    )
    .map((card) => card.id);
}

const sizeUnits = ['bytes', 'KB', 'MB', 'GB'];

export function sizeLabel(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} bytes` : `${value.toFixed(1)} ${sizeUnits[unit]}`;
}

// The line under "Keep N worktrees ready": how much disk the ready worktrees take now.
export function readyDiskUsageText(bytes: number | undefined): string {
  if (bytes === undefined) return '';
  return bytes === 0 ? 'No ready worktrees on disk.' : `Ready worktrees use ${sizeLabel(bytes)} of disk.`;
}

// What a recovery copy holds, in words: "changes, ignored files, 2 commits".
export function recoveryContents(work: RecoveredWork): string {
  const parts: string[] = [];
  if (work.hasChanges) parts.push('changes');
  if (work.hasFiles) parts.push('files');
  if (work.hasIgnoredFiles) parts.push('ignored files');
  if (work.commitCount > 0) parts.push(work.commitCount === 1 ? '1 commit' : `${work.commitCount} commits`);
  return parts.join(', ');
}

export function cleanupMessage(removed: number): string {
  return removed === 1 ? 'Removed 1 stale worktree.' : `Removed ${removed} stale worktrees.`;
}

// The OpenCode model list: 36 pixels a row with the default row first, at most 8 rows showing.
export const MODEL_ROW_HEIGHT = 36;

export function modelListHeight(modelCount: number): number {
  return Math.min(modelCount + 1, 8) * MODEL_ROW_HEIGHT + 8;
}

// Below the button unless the space there is too small and the space above is larger.
export function modelListOpensAbove(spaceBelow: number, spaceAbove: number, height: number): boolean {
  return spaceBelow < height && spaceAbove > spaceBelow;
}

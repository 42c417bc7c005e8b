// Small rules of the settings dialog that are worth their own tests.
import { clampParallelLimit, DEFAULT_PARALLEL_LIMIT } from '../../board/operations';
import type { Card } from '../../board/types';

// An emptied field reads as 0 and is clamped to 1; text that is no number stores the default.
export function parallelEntry(text: string): number {
  const value = Number(text.trim());
  return Number.isFinite(value) ? clampParallelLimit(value) : DEFAULT_PARALLEL_LIMIT;
}

export function agentSpend(cards: readonly Card[]): string {
  const total = cards.reduce((sum, card) => sum + (typeof card.costUsd === 'number' ? card.costUsd : 0), 0);
  if (!(total > 0)) return '';
  return total < 0.01 ? '<$0.01' : `$${total.toFixed(2)}`;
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

import { describe, expect, it } from 'vitest';
import type { Card } from '../../board/types';
import { agentSpend, cleanupMessage, modelListHeight, modelListOpensAbove, parallelEntry } from './settingsText';

describe('parallel agents field', () => {
  it.each([
    ['', 1],
    ['3', 3],
    ['2.6', 3],
    ['12', 5],
    ['-1', 1],
    ['abc', 5],
  ])('%j stores %i', (text, stored) => {
    expect(parallelEntry(text)).toBe(stored);
  });
});

describe('agent spend', () => {
  const card = (costUsd?: number) => ({ costUsd }) as Card;
  it.each([
    [[], ''],
    [[card(0)], ''],
    [[card(0.004), card(0.001)], '<$0.01'],
    [[card(1.234), card(undefined), card(2)], '$3.23'],
  ])('%j shows %j', (cards, shown) => {
    expect(agentSpend(cards)).toBe(shown);
  });
});

describe('messages and sizes', () => {
  it('counts removed worktrees', () => {
    expect(cleanupMessage(1)).toBe('Removed 1 stale worktree.');
    expect(cleanupMessage(0)).toBe('Removed 0 stale worktrees.');
  });

  it('sizes and places the model list', () => {
    expect(modelListHeight(2)).toBe(3 * 36 + 8);
    expect(modelListHeight(30)).toBe(8 * 36 + 8);
    expect(modelListOpensAbove(100, 500, 296)).toBe(true);
    expect(modelListOpensAbove(100, 50, 296)).toBe(false);
    expect(modelListOpensAbove(400, 500, 296)).toBe(false);
  });
});

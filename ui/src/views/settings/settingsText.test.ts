import { describe, expect, it } from 'vitest';
import type { Card } from '../../board/types';
import type { RecoveredWork } from '../../bridge/commands';
import {
  agentSpend,
  cardsKeepingTheirWork,
  cleanupMessage,
  idleStopEntry,
  modelListHeight,
  modelListOpensAbove,
  parallelEntry,
  readyDiskUsageText,
  recoveryContents,
  relativePathProblem,
  sizeLabel,
} from './settingsText';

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

describe('project path', () => {
  it.each([
    ['/home/ann/app', ''],
    ['  /home/ann/app ', ''],
    ['', ''],
    ['repos/app', "Use the folder's full path, not repos/app"],
    [' ./app ', "Use the folder's full path, not ./app"],
    ['~/app', "Use the folder's full path, not ~/app"],
  ])('%j: %j', (path, problem) => {
    expect(relativePathProblem(path)).toBe(problem);
  });
});

describe('silent agent stop field', () => {
  it.each([
    ['', 0],
    ['0', 0],
    ['15', 15],
    ['2.4', 2],
    ['-3', 0],
    ['99999', 1440],
    ['abc', 15],
  ])('%j stores %i', (text, stored) => {
    expect(idleStopEntry(text)).toBe(stored);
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

describe('stale worktrees and recovered work', () => {
  it('keeps the worktrees of cards that still hold their work', () => {
    const card = (id: string, fields: Partial<Card>) => ({ id, columnId: 'tasks', ...fields }) as Card;
    const cards = [
      card('running', { columnId: 'in-progress' }),
      card('review', { columnId: 'in-review' }),
      card('queued', { queued: true }),
      card('follow-up', { pendingFollowUp: 'also this' }),
      card('failed', { worktreePath: '/w/zarn-worktrees/failed' }),
      card('sent-back', {}),
      card('done', { columnId: 'done' }),
      card('done-with-pr', { columnId: 'done', prUrl: 'https://github.com/o/r/pull/1' }),
    ];
    expect(cardsKeepingTheirWork(cards)).toEqual(['running', 'review', 'queued', 'follow-up', 'failed']);
  });

  it('says what a copy holds and how large it is', () => {
    const work = (fields: Partial<RecoveredWork>) =>
      ({ hasChanges: false, hasFiles: false, hasIgnoredFiles: false, commitCount: 0, ...fields }) as RecoveredWork;
    expect(recoveryContents(work({ hasChanges: true, hasIgnoredFiles: true, commitCount: 2 }))).toBe(
      'changes, ignored files, 2 commits',
    );
    expect(recoveryContents(work({ hasFiles: true, commitCount: 1 }))).toBe('files, 1 commit');
    expect(sizeLabel(512)).toBe('512 bytes');
    expect(sizeLabel(1536)).toBe('1.5 KB');
    expect(sizeLabel(3 * 1024 * 1024 * 1024)).toBe('3.0 GB');
    expect(readyDiskUsageText(undefined)).toBe('');
    expect(readyDiskUsageText(0)).toBe('No ready worktrees on disk.');
    expect(readyDiskUsageText(5 * 1024 * 1024)).toBe('Ready worktrees use 5.0 MB of disk.');
  });
});

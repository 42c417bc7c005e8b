import { describe, expect, it } from 'vitest';
import type { Card } from '../../board/types';
import { lineCounts, planAttach, runningSummary, sidebarTasks } from './taskList';

function card(id: string, fields: Partial<Card> = {}): Card {
  return { id, title: id, description: '', attachedFiles: [], columnId: 'tasks', agentStatus: 'idle', agentLog: '', ...fields };
}

describe('sidebarTasks', () => {
  it('lists running work first, then review, then the queue, leaving the rest out', () => {
    const cards = [
      card('queued-b', { queued: true }),
      card('plain-task'),
      card('review-z', { columnId: 'in-review' }),
      card('idle-progress', { columnId: 'in-progress', agentStartedAt: 50 }),
      card('old-run', { columnId: 'in-progress', agentStatus: 'running', agentStartedAt: 10 }),
      card('new-run', { columnId: 'in-progress', agentStatus: 'running', agentStartedAt: 20 }),
      card('review-a', { columnId: 'in-review' }),
      card('queued-a', { queued: true }),
      card('archived', { columnId: 'done', archived: true }),
      card('done', { columnId: 'done' }),
    ];
    expect(sidebarTasks(cards).map((entry) => entry.id)).toEqual([
      'new-run', 'old-run', 'idle-progress', 'review-a', 'review-z', 'queued-a', 'queued-b',
    ]);
  });
});

describe('summaries', () => {
  it.each([
    [1, 1, '1 agent running', '1 needs input'],
    [2, 3, '2 agents running', '3 need input'],
    [0, 0, '', ''],
  ])('%i running and %i waiting', (running, waiting, runningText, waitingText) => {
    expect(runningSummary(running, waiting)).toEqual({ running: runningText, waiting: waitingText });
  });

  it('shows line counts only when a file changed', () => {
    expect(lineCounts(card('a', { diffStats: { additions: 3, deletions: 1, files: 2 } }))).toBe('+3 −1 · 2f');
    expect(lineCounts(card('a', { diffStats: { additions: 0, deletions: 0, files: 0 } }))).toBe('');
  });
});

describe('planAttach', () => {
  const cards = [card('done', { columnId: 'done', archived: true }), card('first', { title: 'First task' }), card('second')];
  it.each([
    [[], null, null, { message: 'Select a task card first, then click a file to attach.' }],
    [cards, null, null, { message: 'Attached main.py to "First task"', cardId: 'first', attach: true, focus: true }],
    [cards, 'done', null, { message: 'Select an active task card to attach files.' }],
    [cards, null, 'gone', { message: 'Select an active task card to attach files.' }],
    [cards, null, 'second', { message: 'Attached main.py to "second"', cardId: 'second', attach: true, focus: false }],
    [[card('x', { attachedFiles: ['/p/main.py'] })], 'x', null, { message: 'Already attached: main.py', cardId: 'x', focus: false }],
  ] as const)('with %j, target %s, focus %s', (list, target, focused, plan) => {
    expect(planAttach(list, target, focused, '/p/main.py')).toEqual(plan);
  });
});

import { describe, expect, it } from 'vitest';
import type { Card } from '../board/types';
import { cardSteps, runEndLine, type CardStep } from './lifecycle';

const worked: Card = {
  id: 'c',
  title: 'Worked on',
  description: '',
  attachedFiles: [],
  columnId: 'in-review',
  agentStatus: 'idle',
  agentLog: 'the run',
  branchName: 'zarn/c',
  worktreePath: '/w/c',
  agentWorkspacePath: '/w/c/app',
  agentHasChanges: true,
  raceGroupId: 'r',
};

const applied = (step: CardStep): Card => ({ ...worked, ...(step.columnId ? { columnId: step.columnId } : {}), ...step.patch });

describe("the steps that take a card's work away", () => {
  // A card that points at a removed worktree would open its shell, diff or next run there.
  it.each<[string, CardStep, Card['columnId']]>([
    ['merged', cardSteps.merged(), 'done'],
    ['a picked race side', cardSteps.racePicked(), 'done'],
    ['a pull request', cardSteps.pullRequestOpened('https://github.com/o/r/pull/1'), 'done'],
    ['discarded', cardSteps.discarded(), 'tasks'],
    ['a lost race', cardSteps.raceLost(), 'done'],
    ['sent back', cardSteps.sendBack(), 'tasks'],
  ])('%s leaves no worktree on the card and files it in its column', (_, step, column) => {
    const card = applied(step);
    expect(card.columnId).toBe(column);
    for (const field of ['worktreePath', 'agentWorkspacePath', 'agentHasChanges'] as const) {
      expect(card[field], field).toBeUndefined();
    }
  });

  it('keeps the branch only where a pull request still needs it', () => {
    expect(applied(cardSteps.pullRequestOpened('https://github.com/o/r/pull/1')).branchName).toBe('zarn/c');
    expect(applied(cardSteps.merged()).branchName).toBeUndefined();
    expect(applied(cardSteps.discarded()).branchName).toBeUndefined();
  });
});

describe('a refused start', () => {
  it('returns a reviewed card to review as it was, and any other card to Tasks out of the queue', () => {
    expect(cardSteps.startRefused({ ...worked, agentStartedAt: 5 })).toEqual({
      columnId: 'in-review',
      patch: { agentStatus: 'idle', agentLog: 'the run', agentStartedAt: 5 },
    });
    expect(cardSteps.startRefused({ ...worked, columnId: 'tasks' })).toEqual({
      columnId: 'tasks',
      patch: { agentStatus: 'idle', queued: false },
    });
  });
});

describe('the end of a run', () => {
  const outcome = { card_id: 'c', success: false, message: 'Agent exited with code 2', has_changes: false, cancelled: false };
  it.each([
    [{ ...outcome, cancelled: true }, 'tasks', '\n[Cancelled]\n'],
    [{ ...outcome, success: true }, 'in-review', ''],
    [outcome, 'tasks', '\n[Error] Agent exited with code 2\n'],
  ])('%j goes to %s with its end line', (ended, column, line) => {
    expect(cardSteps.runEnded(worked, ended, { cost: undefined, tokens: undefined }, '').columnId).toBe(column);
    expect(runEndLine(ended)).toBe(line);
  });

  it('adds cost and tokens to what the card had, each only when known', () => {
    const card = { ...worked, costUsd: 0.5 };
    expect(cardSteps.runEnded(card, outcome, { cost: 0.25, tokens: 100 }, 'tail').patch).toMatchObject({
      costUsd: 0.75,
      tokensUsed: 100,
      agentLog: 'tail',
      agentStatus: 'idle',
      agentHasChanges: false,
    });
    expect(cardSteps.runEnded(card, outcome, { cost: undefined, tokens: undefined }, '').patch).not.toHaveProperty('costUsd');
  });
});

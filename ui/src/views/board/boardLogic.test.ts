import { describe, expect, it } from 'vitest';
import type { Card } from '../../board/types';
import {
  columnCards,
  columnCounts,
  costAndTokensText,
  countsPending,
  decideDrop,
  dragStarted,
  elapsedText,
  emptyColumnText,
  lineCountsText,
  menuPosition,
  outputTail,
  passesFilters,
  prBadge,
  pulseLit,
  queueLabel,
  queuedSummary,
  shellButtonLabel,
  SPINNER_STEP_MS,
  spinnerSide,
  tileButtons,
  TILE_OUTPUT_CHARS,
  type BoardFilters,
} from './boardLogic';

function card(id: string, fields: Partial<Card> = {}): Card {
  return {
    id,
    title: `Card ${id}`,
    description: '',
    attachedFiles: [],
    columnId: 'tasks',
    agentStatus: 'idle',
    agentLog: '',
    ...fields,
  };
}

const noFilters: BoardFilters = { search: '', waitingOnly: false, waitingCardIds: new Set() };
const ids = (cards: Card[]) => cards.map((entry) => entry.id);

describe('column order', () => {
  it('puts queued tasks first by queue time, then the rest in board order', () => {
    const cards = [
      card('a'),
      card('b', { queued: true, queuedAt: 300 }),
      card('c'),
      card('d', { queued: true, queuedAt: 100 }),
      card('e', { queued: true }),
    ];
    expect(ids(columnCards(cards, 'tasks', noFilters, false))).toEqual(['e', 'd', 'b', 'a', 'c']);
  });

  it('puts running cards first in In Progress, the most recently started first in each group', () => {
    const cards = [
      card('stopped-old', { columnId: 'in-progress', agentStartedAt: 10 }),
      card('running-old', { columnId: 'in-progress', agentStatus: 'running', agentStartedAt: 20 }),
      card('stopped-never', { columnId: 'in-progress' }),
      card('running-new', { columnId: 'in-progress', agentStatus: 'running', agentStartedAt: 50 }),
      card('stopped-new', { columnId: 'in-progress', agentStartedAt: 40 }),
    ];
    expect(ids(columnCards(cards, 'in-progress', noFilters, false))).toEqual([
      'running-new',
      'running-old',
      'stopped-new',
      'stopped-old',
      'stopped-never',
    ]);
  });

  it('hides archived Done cards unless shown, and then lists them after the others', () => {
    const cards = [
      card('x', { columnId: 'done', archived: true }),
      card('y', { columnId: 'done' }),
      card('z', { columnId: 'in-review' }),
      card('w', { columnId: 'done' }),
    ];
    expect(ids(columnCards(cards, 'done', noFilters, false))).toEqual(['y', 'w']);
    expect(ids(columnCards(cards, 'done', noFilters, true))).toEqual(['y', 'w', 'x']);
    expect(ids(columnCards(cards, 'in-review', noFilters, false))).toEqual(['z']);
  });

  it('counts a column whatever the filters, Done without its archived cards', () => {
    const cards = [
      card('a', { columnId: 'done', archived: true }),
      card('b', { columnId: 'done', archived: true }),
      card('c', { columnId: 'done', archived: true }),
      card('d', { columnId: 'in-progress', agentStatus: 'running' }),
      card('e', { columnId: 'in-progress' }),
    ];
    expect(columnCounts(cards, 'done')).toEqual({ count: 0, running: 0, archived: 3 });
    expect(columnCounts(cards, 'in-progress')).toEqual({ count: 2, running: 1, archived: 0 });
    expect(emptyColumnText('done', 3)).toBe('3 archived — click the eye to view');
    expect(emptyColumnText('done', 0)).toBe('Drop cards here');
    expect(emptyColumnText('tasks', 0)).toBe('Drop cards here');
  });
});

describe('filters', () => {
  const subject = card('id-1', { title: 'Fix Header', description: 'Padding is off', branchName: 'feature/x' });
  const cases: [string, Partial<BoardFilters>, boolean][] = [
    ['no filter', {}, true],
    ['title, any case, trimmed', { search: '  header ' }, true],
    ['description', { search: 'PADDING' }, true],
    ['recorded branch', { search: 'feature/' }, true],
    ['no match', { search: 'footer' }, false],
    ['waiting filter, not waiting', { waitingOnly: true }, false],
    ['waiting filter, waiting', { waitingOnly: true, waitingCardIds: new Set(['id-1']) }, true],
    ['both, search fails', { waitingOnly: true, waitingCardIds: new Set(['id-1']), search: 'nope' }, false],
  ];
  it.each(cases)('%s', (_name, filters, passes) => {
    expect(passesFilters(subject, { ...noFilters, ...filters })).toBe(passes);
  });

  it('matches every card on "zarn/", recorded or default branch', () => {
    const cards = [card('a'), card('b', { branchName: 'zarn/b' }), card('c', { title: 'Other' })];
    expect(columnCards(cards, 'tasks', { ...noFilters, search: 'zarn/' }, false)).toHaveLength(3);
  });
});

describe('drop rules', () => {
  const running = card('r', { title: 'Busy', columnId: 'in-progress', agentStatus: 'running' });
  const reviewed = card('v', { title: 'Done?', columnId: 'in-review', branchName: 'zarn/v' });
  const cases: [string, Card | undefined, Parameters<typeof decideDrop>[1], ReturnType<typeof decideDrop>][] = [
    ['no column', card('a'), null, { kind: 'ignore' }],
    ['card gone', undefined, 'done', { kind: 'ignore' }],
    ['same column', card('a'), 'tasks', { kind: 'ignore' }],
    ['archived', card('a', { columnId: 'done', archived: true }), 'tasks', { kind: 'ignore' }],
    ['tasks to in-progress starts', card('a'), 'in-progress', { kind: 'start' }],
    [
      'running onto done',
      running,
      'done',
      { kind: 'refuse', message: '"Busy" has an agent running — stop it before moving the card.' },
    ],
    [
      'running onto tasks',
      running,
      'tasks',
      { kind: 'refuse', message: '"Busy" has an agent running — stop it before moving the card.' },
    ],
    [
      'review with a branch to done',
      reviewed,
      'done',
      {
        kind: 'refuse',
        message: '"Done?" has unmerged changes — open Review Diff and merge, create a PR, or discard them first.',
      },
    ],
    ['review without worktree or branch to done', card('v', { columnId: 'in-review' }), 'done', { kind: 'move', columnId: 'done' }],
    [
      'review back to in-progress',
      reviewed,
      'in-progress',
      { kind: 'refuse', message: 'To keep iterating on "Done?", send a follow-up from Review Diff (or use Run again).' },
    ],
    ['tasks straight to done', card('a'), 'done', { kind: 'move', columnId: 'done' }],
    ['queued card to review', card('q', { queued: true, queuedAt: 1 }), 'in-review', { kind: 'move', columnId: 'in-review' }],
  ];
  it.each(cases)('%s', (_name, subject, target, decision) => {
    expect(decideDrop(subject, target)).toEqual(decision);
  });

  it('starts a drag only after 8 pixels', () => {
    expect([dragStarted(7, 0), dragStarted(5, 6), dragStarted(0, -8), dragStarted(6, 6)]).toEqual([false, false, true, true]);
  });
});

describe('running indicators', () => {
  it('turn the spinner a quarter clockwise per step and light the pulse every other second', () => {
    expect([0, 1, 2, 3, 4].map((step) => spinnerSide(step * SPINNER_STEP_MS + 10))).toEqual(['top', 'right', 'bottom', 'left', 'top']);
    expect([0, 999, 1000, 2000].map(pulseLit)).toEqual([true, true, false, true]);
  });
});

describe('texts', () => {
  it.each([
    [0, 0, '0s'],
    [0, -5000, '0s'],
    [1000, 60999, '59s'],
    [0, 60000, '1m 00s'],
    [0, 187000, '3m 07s'],
    [0, 3725000, '62m 05s'],
  ])('elapsed from %i to %i is %s', (start, now, text) => {
    expect(elapsedText(start, now)).toBe(text);
  });

  it.each([
    [{ costUsd: 0.004 }, '<$0.01'],
    [{ costUsd: 0 }, '$0.00'],
    [{ costUsd: 1.235 }, '$1.24'],
    [{ tokensUsed: 999 }, '999 tok'],
    [{ tokensUsed: 1000 }, '1.0k tok'],
    [{ tokensUsed: 12345 }, '12.3k tok'],
    [{ tokensUsed: 2_500_000 }, '2.5M tok'],
    [{ costUsd: 0.5, tokensUsed: 1500 }, '$0.50 · 1.5k tok'],
    [{}, ''],
  ])('cost and tokens %o read %s', (fields, text) => {
    expect(costAndTokensText(fields)).toBe(text);
  });

  it.each([
    [{ prUrl: 'https://github.com/o/r/pull/42', prState: 'merged' }, 'PR #42 · merged', 'merged'],
    [{ prUrl: 'https://github.com/o/r/pull/42/', prState: 'closed' }, 'PR #42 · closed', 'failed'],
    [{ prUrl: 'https://github.com/o/r/pull/7', prState: 'open', prChecks: 'failing' }, 'PR #7 · checks ✗', 'failed'],
    [{ prUrl: 'https://github.com/o/r/pull/7', prChecks: 'passing' }, 'PR #7 · checks ✓', 'passed'],
    [{ prUrl: 'https://github.com/o/r/pull/7', prChecks: 'pending' }, 'PR #7 · checks…', 'plain'],
    [{ prUrl: 'https://example.com/review/abc' }, 'PR', 'plain'],
  ])('pull request %o reads %s', (fields, text, tone) => {
    expect(prBadge(fields)).toEqual({ text, tone });
  });

  it('shows line counts with files, or in review even with none', () => {
    const stats = { additions: 3, deletions: 1, files: 1 };
    expect(lineCountsText(card('a', { columnId: 'in-progress', diffStats: stats }))).toBe('+3 −1 · 1 file');
    expect(lineCountsText(card('a', { columnId: 'in-progress', diffStats: { ...stats, files: 2 } }))).toBe('+3 −1 · 2 files');
    expect(lineCountsText(card('a', { columnId: 'in-progress', diffStats: { additions: 0, deletions: 0, files: 0 } }))).toBe('');
    expect(lineCountsText(card('a', { columnId: 'in-review', diffStats: { additions: 0, deletions: 0, files: 0 } }))).toBe(
      '+0 −0 · 0 files',
    );
    expect(countsPending(card('a', { agentStatus: 'running' }), true)).toBe(true);
    expect(countsPending(card('a', { agentStatus: 'running', diffStatsRefreshedAt: 1 }), true)).toBe(false);
    expect(countsPending(card('a', { agentStatus: 'running' }), false)).toBe(false);
  });

  it('names the queue place and count', () => {
    expect([queueLabel(2), queueLabel(0)]).toEqual(['Queued · #2 in line', 'Queued']);
    expect([queuedSummary(1), queuedSummary(3)]).toEqual([
      '1 task queued — waiting for a free zarn',
      '3 tasks queued — waiting for a free zarn',
    ]);
  });

  it('keeps the end of a long output, starting at a line', () => {
    const lines = Array.from({ length: 1000 }, (_, index) => `line ${index}`).join('\n');
    const tail = outputTail(lines);
    expect(tail.length).toBeLessThanOrEqual(TILE_OUTPUT_CHARS);
    expect(tail.endsWith('line 999')).toBe(true);
    expect(tail.startsWith('line ')).toBe(true);
    expect(outputTail('short')).toBe('short');
  });
});

describe('tile buttons', () => {
  const withPreset = { presetInstalled: true };
  const cases: [string, Partial<Card>, string[]][] = [
    ['a task', {}, ['start', 'race', 'openShell', 'runAgain']],
    ['a queued task', { queued: true }, ['openShell', 'leaveQueue']],
    ['a raced task', { raceGroupId: 'g' }, ['start', 'openShell', 'runAgain']],
    ['a running card', { columnId: 'in-progress', agentStatus: 'running' }, ['openShell', 'stop']],
    ['a stopped card', { columnId: 'in-progress' }, ['openShell', 'sendBack', 'moveToReview']],
    ['a card in review', { columnId: 'in-review' }, ['runAgain']],
    ['a done card', { columnId: 'done' }, ['archive']],
    ['an archived card', { columnId: 'done', archived: true }, ['restore']],
  ];
  it.each(cases)('%s', (_name, fields, buttons) => {
    expect(tileButtons(card('a', fields), withPreset)).toEqual(buttons);
  });

  it('offers no race without an installed preset', () => {
    expect(tileButtons(card('a'), { presetInstalled: false })).not.toContain('race');
  });

  it('reopens the shell of the card whose session is its worktree', () => {
    expect(shellButtonLabel(card('a'), false)).toBe('Open shell');
    expect(shellButtonLabel(card('a', { terminalSessionId: '/w/a', worktreePath: '/w/a' }), false)).toBe('Reopen shell');
    expect(shellButtonLabel(card('a', { terminalSessionId: '/w/a', worktreePath: '/w/b' }), false)).toBe('Open shell');
    expect(shellButtonLabel(card('a'), true)).toBe('Opening...');
  });
});

describe('menu placement', () => {
  const window = { width: 1000, height: 800 };
  it.each([
    ['right-aligned under the button', { left: 500, right: 600, top: 100, bottom: 120 }, { left: 424, top: 124 }],
    ['kept 8 px from the left edge', { left: 10, right: 60, top: 100, bottom: 120 }, { left: 8, top: 124 }],
    ['kept 8 px from the right edge', { left: 990, right: 1100, top: 100, bottom: 120 }, { left: 816, top: 124 }],
    ['above the button when there is no room below', { left: 500, right: 600, top: 700, bottom: 720 }, { left: 424, top: 496 }],
  ])('%s', (_name, button, position) => {
    expect(menuPosition(button, { width: 176, height: 200 }, window)).toEqual(position);
  });
});

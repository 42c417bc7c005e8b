import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { diffStatsPollKey, startDiffStatsPoller, startPrPoller } from './pollers';
import { createTestCore, settle, type TestCore } from './testCore';
import { activeSettings } from '../board/operations';

let core: TestCore;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(1_000_000);
  core = createTestCore();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the line-count poller', () => {
  it('refreshes a running card at once and every 30 s until it stops running', async () => {
    const id = core.addCard('run');
    await core.engine.startCard(core.card(id)!);
    const stop = startDiffStatsPoller(core.board, core.engine, id);
    await settle();
    expect(core.calls('get_diff_stats')).toHaveLength(1);
    core.setDiffStats({ additions: 10, deletions: 2, files: 3 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.calls('get_diff_stats')).toHaveLength(2);
    expect(core.card(id)).toMatchObject({ diffStats: { additions: 10, deletions: 2, files: 3 }, diffStatsRefreshedAt: 1_030_000 });

    core.fail('get_diff_stats', 'git failed');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.card(id)?.diffStats).toEqual({ additions: 10, deletions: 2, files: 3 });

    core.board.actions.updateCard(id, { agentStatus: 'idle' });
    await vi.advanceTimersByTimeAsync(90_000);
    expect(core.calls('get_diff_stats')).toHaveLength(3);
    stop();
  });

  it('refreshes a card in review only when its counts are missing or older than 5 s', async () => {
    const id = core.addCard('review', { columnId: 'in-review', diffStatsRefreshedAt: 997_000 });
    startDiffStatsPoller(core.board, core.engine, id);
    await settle();
    expect(core.calls('get_diff_stats')).toHaveLength(0);
    vi.setSystemTime(1_003_000);
    startDiffStatsPoller(core.board, core.engine, id);
    await settle();
    expect(core.calls('get_diff_stats')).toHaveLength(1);
  });

  it('restarts for a change of run but not for its own refresh', () => {
    const id = core.addCard('key');
    const key = () => diffStatsPollKey(core.card(id)!, activeSettings(core.board.store.getState()));
    const before = key();
    core.board.actions.updateCard(id, { diffStats: { additions: 1, deletions: 0, files: 1 }, diffStatsRefreshedAt: 5 });
    expect(key()).toBe(before);
    core.board.actions.updateCard(id, { agentStartedAt: 7 });
    expect(key()).not.toBe(before);
  });
});

describe('the pull-request poller', () => {
  const done = (title: string, prUrl: string, fields = {}) =>
    core.addCard(title, { columnId: 'done', prUrl, prState: 'open', ...fields });

  it('follows open pull requests, archives merged ones, and skips a failing one', async () => {
    const merged = done('merged', 'https://github.com/a/b/pull/1');
    const failing = done('failing', 'https://github.com/a/b/pull/2');
    const open = done('open', 'https://github.com/a/b/pull/3');
    const closed = done('closed', 'https://github.com/a/b/pull/4', { prState: 'closed' });
    core.prStates.set('https://github.com/a/b/pull/1', { state: 'merged', checks: null });
    core.prStates.set('https://github.com/a/b/pull/3', { state: 'open', checks: 'pending' });

    const stop = startPrPoller(core.board);
    await settle();
    expect(core.card(merged)).toMatchObject({ prState: 'merged', archived: true });
    expect(core.card(merged)?.prChecks).toBeUndefined();
    expect(core.card(failing)).toMatchObject({ prState: 'open' });
    expect(core.card(open)).toMatchObject({ prState: 'open', prChecks: 'pending' });
    expect(core.calls('get_pr_status').map((call) => call.prUrl)).not.toContain(core.card(closed)?.prUrl);

    core.prStates.set('https://github.com/a/b/pull/3', { state: 'open', checks: 'success' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.card(open)?.prChecks).toBe('success');
    expect(core.calls('get_pr_status').slice(3).map((call) => call.prUrl)).toEqual([
      'https://github.com/a/b/pull/2',
      'https://github.com/a/b/pull/3',
    ]);

    stop();
    core.prStates.set('https://github.com/a/b/pull/3', { state: 'closed', checks: null });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(core.card(open)?.prState).toBe('open');
  });

  it('leaves a merged card unarchived with auto-archive off', async () => {
    core.board.actions.updateSettings({ autoArchiveMergedPrs: false });
    const id = done('merged', 'https://github.com/a/b/pull/9');
    core.prStates.set('https://github.com/a/b/pull/9', { state: 'merged', checks: 'success' });
    const stop = startPrPoller(core.board);
    await settle();
    stop();
    expect(core.card(id)).toMatchObject({ prState: 'merged', prChecks: 'success' });
    expect(core.card(id)?.archived).toBeUndefined();
  });
});

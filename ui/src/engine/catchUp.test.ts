import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentRun } from '../bridge/commands';
import { createTestCore, settle, type TestCore } from './testCore';

// The core's run records as the tests set them: what list_agent_runs answers, and which
// acknowledgements it grants (each finished run once).
let records: AgentRun[];
let core: TestCore;
let detach: () => void;

function finished(cardId: string, startedAt: number, fields: Partial<AgentRun['outcome']> = {}, tail = ''): AgentRun {
  return {
    card_id: cardId,
    project_path: '/home/ann/app',
    started_at: startedAt,
    outcome: { card_id: cardId, success: true, message: 'done', has_changes: true, cancelled: false, ...fields },
    log_tail: tail,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(1_000_000);
  records = [];
  core = createTestCore({
    handlers: {
      list_agent_runs: () => records,
      acknowledge_agent_run: (args) => {
        const index = records.findIndex(
          (run) => run.card_id === args.cardId && run.started_at === args.startedAt && run.outcome !== null,
        );
        if (index < 0) return false;
        records.splice(index, 1);
        return true;
      },
    },
  });
  detach = core.engine.attach();
});

afterEach(() => {
  detach();
  vi.useRealTimers();
});

function runningCard(title: string, startedAt: number): string {
  return core.addCard(title, { columnId: 'in-progress', agentStatus: 'running', agentStartedAt: startedAt });
}

describe('catching up with the core', () => {
  it('keeps a live run running, applies a finished one once and idles an unknown one', async () => {
    const live = runningCard('Live', 10);
    const done = runningCard('Done', 20);
    const lost = runningCard('Lost', 30);
    records = [
      { card_id: live, project_path: '/home/ann/app', started_at: 10, outcome: null, log_tail: 'so far\n' },
      finished(done, 20, {}, 'Total cost: $0.25\n'),
    ];

    await core.engine.catchUp();
    await settle();
    expect(core.card(live)).toMatchObject({ columnId: 'in-progress', agentStatus: 'running' });
    expect(core.logs.get(live)).toBe('so far\n');
    expect(core.card(done)).toMatchObject({ columnId: 'in-review', agentStatus: 'idle', costUsd: 0.25 });
    expect(core.card(done)?.agentLog).toContain('Total cost');
    expect(core.card(lost)).toMatchObject({ columnId: 'in-progress', agentStatus: 'idle' });
    expect(core.notifications.map((note) => note.body)).toEqual(['"Done" is ready for review']);
    expect(records.map((run) => run.card_id)).toEqual([live]);

    await core.engine.catchUp();
    await settle();
    expect(core.notifications).toHaveLength(1);
  });

  it('leaves a run of an older start of the card alone', async () => {
    const card = runningCard('Again', 50);
    records = [finished(card, 40)];
    await core.engine.catchUp();
    expect(core.card(card)).toMatchObject({ agentStatus: 'idle', columnId: 'in-progress' });
    expect(records).toHaveLength(1);
  });

  it('applies a failure the core reports for a run stopped with it', async () => {
    const card = runningCard('Stopped', 60);
    records = [finished(card, 60, { success: false, message: 'Zarn stopped while the agent was running.', has_changes: false })];
    await core.engine.catchUp();
    await settle();
    expect(core.card(card)).toMatchObject({ columnId: 'tasks', agentStatus: 'idle' });
    expect(core.banner.get().message).toBe('Zarn stopped while the agent was running.');
  });
});

describe('a completion event', () => {
  it('is applied only by the page whose acknowledgement takes the run', async () => {
    const id = core.addCard('Shared');
    await core.engine.startCard(core.card(id)!);
    const startedAt = core.card(id)!.agentStartedAt!;
    expect(core.calls('execute_agent_task')[0]).toMatchObject({ startedAt });

    // Another page took it first: this one leaves the card to the board that page writes.
    core.complete(id);
    await settle();
    expect(core.card(id)).toMatchObject({ agentStatus: 'running', columnId: 'in-progress' });

    records = [finished(id, startedAt)];
    core.complete(id);
    await settle();
    expect(core.card(id)).toMatchObject({ agentStatus: 'idle', columnId: 'in-review' });
    expect(core.calls('acknowledge_agent_run')).toEqual([
      { cardId: id, startedAt },
      { cardId: id, startedAt },
    ]);
  });
});

describe('two pages taking the same queued card', () => {
  it('leaves the start to the page the core let start it, and shows that run here', async () => {
    const id = core.addCard('Next in line', { queued: true, queuedAt: 1 });
    const going = { card_id: id, project_path: '/home/ann/app', started_at: 555, outcome: null, log_tail: 'working\n' };
    records = [going];
    core.fail('execute_agent_task', 'An agent is already running for this task.');

    await core.engine.dequeue();
    expect(core.card(id)).toMatchObject({ columnId: 'in-progress', agentStatus: 'running', agentStartedAt: 555, queued: false });
    expect(core.logs.get(id)).toBe('working\n');
    expect(core.banner.get().message).toBe('');

    // Its end is applied here like any other once this page takes it.
    records = [finished(id, 555)];
    core.complete(id);
    await settle();
    expect(core.card(id)).toMatchObject({ columnId: 'in-review', agentStatus: 'idle' });
  });

  it('still sends the card back when the core refuses it for another reason', async () => {
    const id = core.addCard('Next in line', { queued: true, queuedAt: 1 });
    core.fail('execute_agent_task', 'Failed to create worktree');
    await core.engine.dequeue();
    expect(core.card(id)).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', queued: false });
    expect(core.banner.get().message).toBe('Failed to create worktree');
  });
});

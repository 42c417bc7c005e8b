import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Card } from '../board/types';
import { createRaces, partnerStatus, raceVariants } from './race';
import { PROJECT, createTestCore, settle, worktreeOf, type TestCore } from './testCore';

let core: TestCore;
let races: ReturnType<typeof createRaces>;
let detach: () => void;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  core = createTestCore({ installed: ['claude', 'codex'], settings: { maxParallelAgents: 3 } });
  races = createRaces({ board: core.board, engine: core.engine, logs: core.logs, newId: () => 'race-1' });
  detach = core.engine.attach();
});

afterEach(() => {
  detach();
  vi.useRealTimers();
});

const raceCards = () => core.board.store.getState().projects[0]!.cards;

describe('races', () => {
  it('runs a second agent on a copy of the task', async () => {
    const a = core.addCard('Login form', {
      description: 'Build it',
      attachedFiles: [`${PROJECT}/a.ts`],
      devServerUrl: 'http://localhost:5173',
      claudeModel: 'haiku',
    });
    const outcome = await races.startRace(a, { agentId: 'claude', claudeModel: 'opus', label: 'Claude Code · Opus' });
    expect(outcome.message).toBe(
      'Race started — two agents are attempting "Login form". Merge the better result when both reach Review.',
    );
    const b = raceCards().find((card) => card.id !== a)!;
    expect(b).toMatchObject({
      title: 'Login form · B',
      description: 'Build it',
      attachedFiles: [`${PROJECT}/a.ts`],
      devServerUrl: 'http://localhost:5173',
      agentId: 'claude',
      claudeModel: 'opus',
      raceGroupId: 'race-1',
      agentStatus: 'running',
    });
    expect(core.card(a)).toMatchObject({ raceGroupId: 'race-1', agentStatus: 'running' });
    expect(core.calls('execute_agent_task').map((call) => call.cardId)).toEqual([a, b.id]);
    expect(String(core.calls('execute_agent_task')[1]?.agentCommand)).toContain('--model "opus"');
  });

  it('leaves variant A running as an ordinary task when variant B cannot start', async () => {
    const a = core.addCard('Login form');
    const outcome = await races.startRace(a, { agentId: 'aider', label: 'Aider' });
    expect(outcome.error).toBe(
      'Variant B failed to start: Aider is not installed or not on PATH. Install it, click Scan in Settings, then select it as your default agent. (variant A is running as a normal task).',
    );
    expect(raceCards().map((card) => card.id)).toEqual([a]);
    expect(core.card(a)?.raceGroupId).toBeUndefined();
    expect(core.card(a)?.agentStatus).toBe('running');
  });

  it('settles the loser of a race once the winner is merged, and ignores the loser’s late end', async () => {
    const a = core.addCard('Login form');
    await races.startRace(a, { agentId: 'codex', label: 'Codex' });
    const b = raceCards().find((card) => card.id !== a)!.id;
    core.complete(a);
    await settle();
    core.output(b, 'still going\n');
    core.fail('discard_worktree', 'worktree is locked');

    expect(await races.settleRace(a)).toBe('Race settled — 1 other attempt discarded and archived.');
    expect(core.calls('cancel_agent_task')).toEqual([{ cardId: b }]);
    expect(core.calls('close_card_pty')).toEqual([{ cardId: b }]);
    expect(core.calls('discard_worktree')).toEqual([
      { projectPath: PROJECT, branchName: `zarn/${b}`, worktreePath: worktreeOf(b), usesGit: true, cardTitle: core.card(b)?.title },
    ]);
    const settled = (): Card => core.card(b)!;
    expect(settled()).toMatchObject({ columnId: 'done', archived: true, agentStatus: 'idle', queued: false });
    expect(settled().raceGroupId).toBeUndefined();
    expect(settled().worktreePath).toBeUndefined();
    expect(core.card(a)?.raceGroupId).toBeUndefined();

    core.complete(b, { success: false, cancelled: true, message: 'Cancelled' });
    await settle();
    expect(settled()).toMatchObject({ columnId: 'done', archived: true, agentStatus: 'idle' });
    expect(settled().agentLog).not.toContain('[Cancelled]');
    expect(await races.settleRace(a)).toBe('');
  });

  it('offers each installed preset, and Claude with its two models', () => {
    expect(raceVariants(new Set(['codex', 'claude'])).map((variant) => variant.label)).toEqual([
      'Claude Code',
      'Claude Code · Sonnet',
      'Claude Code · Opus',
      'Codex',
    ]);
    expect(raceVariants(new Set())).toEqual([]);
  });

  it.each([
    [{ agentStatus: 'running', columnId: 'in-progress' }, 'agent running'],
    [{ queued: true, columnId: 'tasks' }, 'queued'],
    [{ columnId: 'tasks' }, 'waiting to start'],
    [{ columnId: 'in-progress' }, 'stopped before review'],
    [{ columnId: 'in-review' }, 'ready to compare'],
    [{ columnId: 'done' }, 'done'],
  ] as const)('a partner %j shows as %s', (fields, status) => {
    const partner = { id: 'p', title: '', description: '', attachedFiles: [], agentLog: '', agentStatus: 'idle', ...fields };
    expect(partnerStatus(partner as Card)).toBe(status);
  });
});

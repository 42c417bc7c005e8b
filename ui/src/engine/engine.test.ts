import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IN_MEMORY_LOG_CAP, TRUNCATION_MARKER } from '../board/agentLog';
import { queueOrder, queuePosition } from './engine';
import { PROJECT, createTestCore, settle, worktreeOf, type TestCore } from './testCore';
import { activeProject } from '../board/operations';

let core: TestCore;
let detach: () => void;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(1_000_000);
  core = createTestCore();
  detach = core.engine.attach();
});

afterEach(() => {
  detach();
  vi.useRealTimers();
});

async function startNew(title: string, fields = {}) {
  const id = core.addCard(title, fields);
  const result = await core.engine.startCard(core.card(id)!);
  return { id, result };
}

async function completeAndSettle(cardId: string, fields = {}) {
  core.complete(cardId, fields);
  await settle();
}

describe('starting and the parallel limit', () => {
  it('runs a card headless in its worktree with the prompt, files and branch the core expects', async () => {
    const { id, result } = await startNew('Add a footer', {
      description: '  Put a footer on every page  ',
      attachedFiles: [`${PROJECT}/src/page one.tsx`, '/etc/hosts'],
    });
    expect(result).toEqual({ started: true, queued: false });
    const [launch] = core.calls('execute_agent_task');
    const workspace = worktreeOf(id);
    expect(launch).toMatchObject({
      cardId: id,
      projectPath: PROJECT,
      branchName: `zarn/${id}`,
      baseBranch: 'main',
      agentBinary: 'claude',
      agentCommand: 'claude "{{prompt}}" --permission-mode acceptEdits --allowedTools "Bash,Read,Edit,Write"',
    });
    expect(String(launch?.agentPrompt).split('\n').slice(-5)).toEqual([
      'Put a footer on every page',
      '',
      'Attached files (read them first):',
      `@"${workspace}/src/page one.tsx"`,
      '@/etc/hosts',
    ]);
    expect(core.card(id)).toMatchObject({
      columnId: 'in-progress',
      agentStatus: 'running',
      agentStartedAt: 1_000_000,
      branchName: `zarn/${id}`,
      worktreePath: workspace,
      terminalSessionId: workspace,
    });
    expect(core.board.store.getState().focusedCardId).toBe(id);
  });

  it("sends the project's confinement with every start, headless or in a terminal, and marks the card", async () => {
    const providers = { network: 'providers', allowHosts: [], hidePaths: [], writablePaths: [] };
    const { id } = await startNew('Confined by default');
    expect(core.calls('execute_agent_task')[0]?.sandbox).toEqual(providers);
    expect(core.card(id)?.confinedNetwork).toBe('providers');

    core.board.actions.updateSettings({ sandboxNetwork: 'none', sandboxAllowHosts: ['127.0.0.1:8080'] });
    const shellCard = core.addCard('In a terminal');
    await core.engine.openShell(shellCard);
    expect(core.calls('open_agent_in_terminal')[0]?.sandbox).toEqual({ ...providers, network: 'none', allowHosts: ['127.0.0.1:8080'] });
    expect(core.card(shellCard)?.confinedNetwork).toBe('none');

    core.board.actions.updateSettings({ confineAgents: false });
    const { id: unconfined } = await startNew('Unconfined');
    expect(core.calls('execute_agent_task').at(-1)).not.toHaveProperty('sandbox');
    expect(core.card(unconfined)?.confinedNetwork).toBeUndefined();
  });

  it('queues a third card at the limit, keeps its first place in line, and ignores the limit with the queue off', async () => {
    await startNew('one');
    await startNew('two');
    const third = core.addCard('three');
    expect(await core.engine.startCard(core.card(third)!)).toEqual({ started: false, queued: true });
    expect(core.card(third)).toMatchObject({ columnId: 'tasks', queued: true, queuedAt: 1_000_000 });
    vi.setSystemTime(2_000_000);
    await core.engine.startCard(core.card(third)!);
    expect(core.card(third)?.queuedAt).toBe(1_000_000);

    core.board.actions.updateSettings({ autoQueue: false });
    expect(await core.engine.startCard(core.card(third)!)).toEqual({ started: true, queued: false });
    expect(core.calls('execute_agent_task')).toHaveLength(3);
  });

  it('counts a card whose start is still under way against the limit', async () => {
    core.board.actions.updateSettings({ maxParallelAgents: 1 });
    const first = core.addCard('first');
    const second = core.addCard('second');
    const results = await Promise.all([first, second].map((id) => core.engine.startCard(core.card(id)!)));
    expect(results.filter((result) => result.started)).toHaveLength(1);
    expect(results.filter((result) => result.queued)).toHaveLength(1);
    const runs = core.calls('execute_agent_task').map((call) => String(call.cardId));
    expect(runs).toHaveLength(1);
    const waiting = runs[0] === first ? second : first;
    expect(core.card(waiting)).toMatchObject({ columnId: 'tasks', queued: true });
  });

  it('dequeues by queuedAt, one card per completed run', async () => {
    const runs = [(await startNew('one')).id, (await startNew('two')).id];
    const queued = [30, 10, 20].map((at) => core.addCard(`queued at ${at}`, { queued: true, queuedAt: at }));
    expect(queueOrder(activeProject(core.board.store.getState())).map((card) => card.title)).toEqual([
      'queued at 10',
      'queued at 20',
      'queued at 30',
    ]);
    expect(queuePosition(activeProject(core.board.store.getState()), queued[0]!)).toBe(3);

    const order: string[] = [];
    for (const finished of [runs[0]!, runs[1]!, queued[1]!]) {
      await completeAndSettle(finished);
      const last = core.calls('execute_agent_task').at(-1);
      order.push(core.card(String(last?.cardId))!.title);
    }
    expect(order).toEqual(['queued at 10', 'queued at 20', 'queued at 30']);
    expect(core.card(queued[0]!)).toMatchObject({ columnId: 'in-progress', agentStatus: 'running', queued: false });
    expect(core.card(queued[0]!)?.queuedAt).toBeUndefined();
  });

  it('keeps a queued card in line when its preflight fails, and drops it from the queue when the core refuses it', async () => {
    core.board.actions.updateSettings({ maxParallelAgents: 1 });
    const run = (await startNew('run')).id;
    const head = core.addCard('head', { queued: true, queuedAt: 1, agentId: 'aider' });
    const second = core.addCard('second', { queued: true, queuedAt: 2 });
    await completeAndSettle(run);
    expect(core.card(head)).toMatchObject({ columnId: 'tasks', queued: true, queuedAt: 1 });
    expect(core.card(second)?.queued).toBe(true);

    core.board.actions.updateCard(head, { agentId: undefined });
    core.fail('execute_agent_task', 'Failed to create worktree');
    await core.engine.dequeue();
    expect(core.card(head)).toMatchObject({ columnId: 'tasks', queued: false, agentStatus: 'idle' });
    expect(core.banner.get().message).toBe('Failed to create worktree');
  });

  it('starts each queued card once when two runs end together', async () => {
    const runs = [(await startNew('one')).id, (await startNew('two')).id];
    const queued = [1, 2].map((at) => core.addCard(`queued ${at}`, { queued: true, queuedAt: at }));
    core.complete(runs[0]!);
    core.complete(runs[1]!);
    await settle();
    expect(core.calls('execute_agent_task').map((call) => call.cardId)).toEqual([...runs, ...queued]);
    expect(core.banner.get().message).toBe('');
  });

  it('refuses a start before moving the card when the agent is missing, and sends a card back on a core error', async () => {
    core.board.actions.updateSettings({ selectedAgentId: 'codex' });
    const { id, result } = await startNew('needs codex');
    expect(result.error).toBe(
      'Codex is not installed or not on PATH. Install it, click Scan in Settings, then select it as your default agent.',
    );
    expect(core.card(id)).toMatchObject({ columnId: 'tasks', agentStatus: 'idle' });
    expect(core.banner.get().message).toBe('');

    core.board.actions.updateSettings({ selectedAgentId: 'claude' });
    core.fail('resolve_workspace_paths_command', 'Not a git repository: /home/ann/app');
    const second = await core.engine.startCard(core.card(id)!);
    expect(second).toEqual({ started: false, queued: false, error: 'Not a git repository: /home/ann/app' });
    expect(core.card(id)).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', queued: false });
    // The caller shows the error where the start was asked for; it is not repeated in the banner.
    expect(core.banner.get().message).toBe('');
  });

  it("keeps what a failed setup printed in the card's stored log, with why the start failed", async () => {
    detach();
    core = createTestCore({
      handlers: {
        execute_agent_task: (args) => {
          core.output(String(args.cardId), 'Setup\ninstalling\nnpm ERR! no lockfile\n');
          throw 'Setup failed: npm ERR! no lockfile';
        },
      },
    });
    detach = core.engine.attach();
    const { id, result } = await startNew('needs a setup');
    expect(result.error).toBe('Setup failed: npm ERR! no lockfile');
    expect(core.card(id)).toMatchObject({ columnId: 'tasks', agentStatus: 'idle' });
    expect(core.card(id)?.agentLog).toBe('Setup\ninstalling\nnpm ERR! no lockfile\n\n[Error] Setup failed: npm ERR! no lockfile\n');
  });

  it.each([
    [{ projectPath: ' ' }, 'Set a project folder in Settings before running agents.'],
    [{ defaultBranch: '' }, 'Set a default Git branch in Settings before running agents.'],
    [{ selectedAgentId: 'custom', agentCommandTemplate: '   ' }, 'Custom agent command is empty. Update it in Settings.'],
  ])('preflight %j', async (settings, error) => {
    core.board.actions.updateSettings(settings);
    expect((await startNew('task')).result.error).toBe(error);
    expect(core.calls('validate_project_path')).toHaveLength(0);
  });
});

describe('the end of a run', () => {
  it('puts a finished run in review with its log tail, changes, cost and line counts, and notifies once', async () => {
    const { id } = await startNew('Write docs');
    core.output(id, 'Total cost: $0.42\nTotal cost: $0.42\n');
    core.output(id, 'Spent $1.10 session, 0.5k tokens sent, 20 tokens received\n');
    await completeAndSettle(id, { has_changes: undefined });
    expect(core.card(id)).toMatchObject({
      columnId: 'in-review',
      agentStatus: 'idle',
      agentHasChanges: true,
      costUsd: 1.1,
      tokensUsed: 520,
      diffStats: { additions: 3, deletions: 1, files: 1 },
      agentLog: core.logs.get(id),
    });
    expect(core.card(id)?.agentLog).toContain('20 tokens received');
    expect(core.notifications).toEqual([{ title: 'Zarn', body: '"Write docs" is ready for review', cardId: id }]);
    expect(core.board.store.getState().fileExplorerRevision).toBe(1);
  });

  it('sends a failed run back with the message in the banner and the log', async () => {
    const { id } = await startNew('Fails');
    await completeAndSettle(id, { success: false, message: 'Agent exited with code 2' });
    expect(core.card(id)).toMatchObject({ columnId: 'tasks', agentStatus: 'idle' });
    expect(core.card(id)?.agentLog.endsWith('\n[Error] Agent exited with code 2\n')).toBe(true);
    expect(core.banner.get()).toEqual({ message: 'Agent exited with code 2', tone: 'error' });
  });

  it('keeps a stopped card running until the cancelled run is reported, then starts the next in line', async () => {
    core.board.actions.updateSettings({ maxParallelAgents: 1 });
    const { id } = await startNew('Long job');
    const next = core.addCard('next');
    await core.engine.startCard(core.card(next)!);
    core.output(id, 'working\n');
    await core.engine.stopAgent(id);
    expect(core.calls('cancel_agent_task')).toEqual([{ cardId: id }]);
    expect(core.card(id)?.agentStatus).toBe('running');

    await completeAndSettle(id, { success: false, cancelled: true, message: 'Cancelled' });
    expect(core.card(id)).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', agentLog: 'working\n\n[Cancelled]\n' });
    expect(core.banner.get().message).toBe('');
    expect(core.card(next)).toMatchObject({ columnId: 'in-progress', agentStatus: 'running' });
  });

  it('drops the end of a run whose card was deleted, and still frees its slot', async () => {
    core.board.actions.updateSettings({ maxParallelAgents: 1 });
    const { id } = await startNew('Deleted while running');
    const next = core.addCard('next');
    await core.engine.startCard(core.card(next)!);
    core.output(id, 'partial output');
    core.board.actions.removeCard(id);
    await completeAndSettle(id, { success: false, message: 'killed' });
    expect(core.card(id)).toBeUndefined();
    expect(core.logs.has(id)).toBe(false);
    expect(core.banner.get().message).toBe('');
    expect(core.notifications).toEqual([]);
    expect(core.card(next)?.agentStatus).toBe('running');
  });

  it('finishes a run in its own project while another project is shown', async () => {
    core.board.actions.updateSettings({ maxParallelAgents: 1 });
    const { id } = await startNew('Background run');
    const next = core.addCard('next');
    await core.engine.startCard(core.card(next)!);
    const homeId = core.board.store.getState().activeProjectId!;
    core.board.actions.addProject({ ...activeProject(core.board.store.getState())!.settings, projectPath: '/other' });
    core.output(id, 'done\n');
    await completeAndSettle(id);

    core.board.actions.switchProject(homeId);
    expect(core.card(id)).toMatchObject({ columnId: 'in-review', agentStatus: 'idle', agentLog: 'done\n' });
    expect(core.card(next)).toMatchObject({ columnId: 'in-progress', agentStatus: 'running' });
    expect(core.calls('execute_agent_task').at(-1)?.projectPath).toBe(PROJECT);
  });
});

describe('output', () => {
  it('keeps interleaved output of two cards apart and in order', async () => {
    const a = (await startNew('a')).id;
    const b = (await startNew('b')).id;
    for (let i = 0; i < 5; i += 1) {
      core.output(a, `a${i} `);
      core.output(b, `b${i} `);
    }
    expect(core.logs.get(a)).toBe('');
    await vi.advanceTimersByTimeAsync(100);
    expect(core.logs.get(a)).toBe('a0 a1 a2 a3 a4 ');
    expect(core.logs.get(b)).toBe('b0 b1 b2 b3 b4 ');
  });

  it('batches a flood into one append per card per window and holds the log cap', async () => {
    const a = (await startNew('a')).id;
    const append = vi.spyOn(core.logs, 'append');
    const listener = vi.fn();
    core.logs.subscribe(a, listener);
    const chunk = 'x'.repeat(99) + '\n';
    for (let i = 0; i < 20_000; i += 1) core.output(a, chunk);
    await vi.advanceTimersByTimeAsync(100);
    expect(append).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(core.logs.get(a).length).toBe(IN_MEMORY_LOG_CAP + TRUNCATION_MARKER.length + 1);
    expect(core.logs.get(a).endsWith(chunk)).toBe(true);
  });

  it('handles each event once across a second registration and flushes when detached', async () => {
    const a = (await startNew('a')).id;
    const stale = detach;
    detach = core.engine.attach();
    stale();
    core.output(a, 'once\n');
    detach();
    expect(core.logs.get(a)).toBe('once\n');
    core.output(a, 'after\n');
    await vi.advanceTimersByTimeAsync(100);
    expect(core.logs.get(a)).toBe('once\n');
    detach = core.engine.attach();
  });

  it('flushes pending output before the end of a run is handled', async () => {
    const a = (await startNew('a')).id;
    core.output(a, 'last words\n');
    await completeAndSettle(a);
    expect(core.card(a)?.agentLog).toBe('last words\n');
  });
});

describe('waiting for input', () => {
  it('notifies once per wait on a prompt line, and again only after a non-prompt line', async () => {
    const a = (await startNew('Ask me')).id;
    const waitingNotices = () => core.notifications.filter((n) => n.body === '"Ask me" is waiting for your input');
    core.output(a, 'Do you want to create file.txt?\n');
    await vi.advanceTimersByTimeAsync(100);
    expect(waitingNotices()).toHaveLength(1);
    expect(core.waiting.get(a)).toBe(true);
    core.output(a, '\n  \n1. Yes (y/n)\n');
    await vi.advanceTimersByTimeAsync(100);
    expect(waitingNotices()).toHaveLength(1);
    core.output(a, 'Writing file.txt\n');
    await vi.advanceTimersByTimeAsync(100);
    expect(core.waiting.get(a)).toBe(false);
    core.output(a, 'Would you like to continue\n');
    await vi.advanceTimersByTimeAsync(100);
    expect(waitingNotices()).toHaveLength(2);
  });

  it('marks a question as waiting only after 8 s of silence, without a notification', async () => {
    const a = (await startNew('Quiet')).id;
    core.output(a, 'Which colour should the header be?\n');
    await vi.advanceTimersByTimeAsync(100);
    expect(core.waiting.get(a)).toBe(false);
    await vi.advanceTimersByTimeAsync(7_800);
    expect(core.waiting.get(a)).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(core.waiting.get(a)).toBe(true);
    expect(core.notifications).toEqual([]);
  });

  it('respects notifications turned off', async () => {
    core.board.actions.updateSettings({ notifyOnAgentComplete: false });
    const a = (await startNew('Silent')).id;
    core.output(a, 'Press Enter to continue');
    await vi.advanceTimersByTimeAsync(100);
    await completeAndSettle(a);
    expect(core.notifications).toEqual([]);
  });
});

describe('follow-ups, resets and interactive sessions', () => {
  it('restarts a reviewed card with its follow-up and records it once the run starts', async () => {
    const { id } = await startNew('Make a page');
    await completeAndSettle(id);
    const result = await core.engine.sendFollowUp(id, '  add a title  ');
    expect(result.started).toBe(true);
    const prompt = String(core.calls('execute_agent_task').at(-1)?.agentPrompt);
    expect(prompt.split('\n').slice(-8)).toEqual([
      '',
      'You already worked on this task in this working directory. Your earlier changes are present on the current branch — build on them, do not start over.',
      '',
      'Original task (already addressed):',
      'Make a page',
      '',
      'Follow-up to carry out now:',
      'add a title',
    ]);
    expect(core.card(id)?.followUps).toEqual([{ text: 'add a title', at: 1_000_000 }]);
    expect(core.card(id)?.pendingFollowUp).toBeUndefined();
    expect(await core.engine.sendFollowUp(id, '   ')).toEqual({
      started: false,
      queued: false,
      error: 'Enter a follow-up instruction.',
    });
  });

  it('leaves a card in review without a pending follow-up when the follow-up cannot start', async () => {
    const { id } = await startNew('Make a page');
    await completeAndSettle(id);
    core.board.actions.updateCard(id, { agentId: 'aider' });
    const result = await core.engine.sendFollowUp(id, 'again');
    expect(result.error).toContain('Aider is not installed');
    expect(core.card(id)?.columnId).toBe('in-review');
    expect(core.card(id)?.pendingFollowUp).toBeUndefined();
  });

  it('sends a stopped card back to Tasks with its run fields cleared, even when closing its session fails', async () => {
    const id = core.addCard('Shell card');
    expect(await core.engine.openShell(id)).toBe(worktreeOf(id));
    expect(core.card(id)).toMatchObject({ columnId: 'in-progress', agentStatus: 'idle', terminalSessionId: worktreeOf(id) });
    expect(core.calls('open_agent_in_terminal')[0]).toMatchObject({ cardId: id, preferExternalTerminal: false });

    expect(await core.engine.openShell(id)).toBe(worktreeOf(id));
    expect(core.calls('spawn_card_pty_shell')).toEqual([{ cardId: id, cwd: worktreeOf(id) }]);

    core.fail('close_card_pty', 'no session');
    await core.engine.sendBackToTasks(id);
    const card = core.card(id)!;
    expect(card).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', queued: false });
    for (const field of ['branchName', 'worktreePath', 'terminalSessionId', 'agentStartedAt'] as const) {
      expect(card[field]).toBeUndefined();
    }
  });

  it.each([
    ['Run again', (id: string) => core.engine.runAgain(id)],
    ['a follow-up', (id: string) => core.engine.sendFollowUp(id, 'add a title')],
  ])('keeps a reviewed card in review with its log when %s cannot start in the core', async (_, restart) => {
    const { id } = await startNew('Reviewed');
    core.output(id, 'the first run\n');
    await completeAndSettle(id);
    const reviewed = core.card(id)!;
    expect(reviewed).toMatchObject({ columnId: 'in-review', agentStatus: 'idle' });
    expect(reviewed.agentLog).toContain('the first run');

    core.fail('execute_agent_task', 'Failed to create worktree');
    const result = await restart(id);
    expect(result.error).toBe('Failed to create worktree');
    expect(core.card(id)).toMatchObject({
      columnId: 'in-review',
      agentStatus: 'idle',
      agentLog: reviewed.agentLog,
      agentStartedAt: reviewed.agentStartedAt,
    });
    expect(core.logs.has(id) ? core.logs.get(id) : core.card(id)?.agentLog).toContain('the first run');
    expect(core.card(id)?.pendingFollowUp).toBeUndefined();
    expect(core.banner.get().message).toBe('');
  });

  it('opens a shell in the project for a merged card instead of running its agent again', async () => {
    const id = core.addCard('Merged', { columnId: 'done', terminalSessionId: worktreeOf('gone') });
    expect(await core.engine.openShell(id)).toBe(PROJECT);
    expect(core.calls('spawn_card_pty_shell')).toEqual([{ cardId: id, cwd: PROJECT }]);
    expect(core.calls('open_agent_in_terminal')).toEqual([]);
    expect(core.calls('resolve_workspace_paths_command')).toEqual([]);
    expect(core.card(id)).toMatchObject({ columnId: 'done', agentStatus: 'idle' });
    expect(core.card(id)?.worktreePath).toBeUndefined();
  });

  it('runs a reviewed card again, or tells when it had to queue', async () => {
    core.board.actions.updateSettings({ maxParallelAgents: 1 });
    const { id } = await startNew('First');
    await completeAndSettle(id);
    await startNew('Blocker');
    core.banner.setBanner('old trouble');
    const result = await core.engine.runAgain(id);
    expect(result).toMatchObject({ queued: true, notice: '"First" queued — will start automatically when a zarn opens.' });
    expect(core.card(id)).toMatchObject({ columnId: 'tasks', queued: true });
    expect(core.banner.get().message).toBe('');
  });
});

// `zarn serve` stopped and started again while an agent runs: the agent's processes end with the
// first server, its worktree stays as the agent left it, and the next page shows the card idle in
// Tasks with the reason.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProject, eventually, installFakeAgent, openBoardPage, seedBoard, startBoardServer, storedCard } from './project';
import { launchBrowser, startServer, type Server } from './support';

const STOPPED = 'Zarn stopped while the agent was running.';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let cardId: string;
let projectPath: string;

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  projectPath = createProject(server).path;
  installFakeAgent(server);
  const seeded = seedBoard(server, [
    {
      path: projectPath,
      // The test reads the agent's process ids from the host; a confined run's are its own
      // namespace's.
      settings: { confineAgents: false },
      cards: [
        {
          title: 'Interrupted by a restart',
          // The agent and a child of its own, each leaving its process id in the worktree.
          description: 'echo $$ > agent.pid; echo half > half-done.txt; sleep 120 & echo $! > child.pid; echo waiting; wait',
        },
      ],
    },
  ]);
  cardId = seeded.cardIds[0]![0]!;
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

// A process that has ended but was not reaped yet counts as ended.
function running(pid: number): boolean {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

async function columnOf(page: Page): Promise<string | null> {
  const lane = page.locator(`#zarn-card-${cardId}`).locator('xpath=ancestor::*[@data-column-id][1]');
  return (await lane.count()) === 0 ? null : lane.getAttribute('data-column-id');
}

describe('a restart of zarn serve during a run', () => {
  it('ends the agent, keeps its worktree and shows the card idle with the reason', async () => {
    const page = await openBoardPage(browser, server);
    const tile = page.locator(`#zarn-card-${cardId}`);
    await tile.getByRole('button', { name: 'Start agent', exact: true }).click();
    await eventually(() => tile.locator('.tile-output').textContent(), 30_000).toContain('waiting');
    const worktree = join(projectPath, '..', 'zarn-worktrees', cardId);
    const pids = ['agent.pid', 'child.pid'].map((name) => Number(readFileSync(join(worktree, name), 'utf8')));
    expect(pids.every(running)).toBe(true);
    await page.close();

    await server.stop({ keepHome: true });
    await eventually(() => pids.filter(running), 10_000).toEqual([]);
    expect(readFileSync(join(worktree, 'half-done.txt'), 'utf8')).toBe('half\n');
    expect(storedCard(server, cardId)?.agentStatus).toBe('running');

    server = await startServer(server.home);
    const next = await openBoardPage(browser, server);
    await eventually(() => columnOf(next)).toBe('tasks');
    const nextTile = next.locator(`#zarn-card-${cardId}`);
    await eventually(() => nextTile.getByRole('button', { name: 'Start agent', exact: true }).count()).toBe(1);
    await eventually(() => next.getByText(STOPPED).first().isVisible()).toBe(true);
    await eventually(() => storedCard(server, cardId)?.agentStatus).toBe('idle');
    expect(storedCard(server, cardId)?.agentLog).toContain(`[Error] ${STOPPED}`);
    expect(storedCard(server, cardId)?.agentLog).toContain('waiting');
    expect(existsSync(join(worktree, 'half-done.txt'))).toBe(true);
    await next.close();
  });
});

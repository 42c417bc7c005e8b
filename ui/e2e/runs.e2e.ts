// Runs outlive the page that started them: a reload keeps a running card running (Stop shown,
// counted against the limit) and its end lands as usual; a run that ends while no tab is open is
// applied by the next tab that opens the board. Against `zarn serve` with the stand-in agent.
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  createProject,
  eventually,
  installFakeAgent,
  openBoardPage,
  seedBoard,
  startBoardServer,
  storedCard,
} from './project';
import { launchBrowser, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let page: Page;
const ids: Record<string, string> = {};

const cards = {
  reloaded: {
    title: 'Survives a reload',
    description: 'echo started; sleep 6; echo hi >> README.md; echo "Total cost: \\$0.42"; echo done',
  },
  waiting: { title: 'Waits for a slot', description: 'echo second >> second.txt; echo second done' },
  unattended: { title: 'Ends while no tab is open', description: 'echo alone; sleep 4; echo alone >> alone.txt; echo finished' },
};

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  const project = createProject(server);
  installFakeAgent(server);
  const names = Object.keys(cards) as (keyof typeof cards)[];
  const seeded = seedBoard(server, [
    { path: project.path, settings: { maxParallelAgents: 1 }, cards: names.map((name) => cards[name]) },
  ]);
  names.forEach((name, index) => (ids[name] = seeded.cardIds[0]![index]!));
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const tile = (on: Page, name: keyof typeof cards) => on.locator(`#zarn-card-${ids[name]}`);
const button = (scope: Locator, name: string) => scope.getByRole('button', { name, exact: true });

async function columnOf(on: Page, name: keyof typeof cards): Promise<string | null> {
  const lane = tile(on, name).locator('xpath=ancestor::*[@data-column-id][1]');
  return (await lane.count()) === 0 ? null : lane.getAttribute('data-column-id');
}

describe('runs across reloads and closed tabs', () => {
  it('keeps a run going through a reload: Stop shown, the limit counted, its end in review with cost and log', async () => {
    await button(tile(page, 'reloaded'), 'Start agent').click();
    await eventually(() => tile(page, 'reloaded').locator('.tile-output').textContent()).toContain('started');

    await page.reload();
    await page.getByRole('region', { name: 'Tasks' }).waitFor({ timeout: 20_000 });
    await eventually(() => columnOf(page, 'reloaded')).toBe('in-progress');
    await eventually(() => button(tile(page, 'reloaded'), 'Stop Agent').count()).toBe(1);
    await eventually(() => tile(page, 'reloaded').locator('.tile-output').textContent()).toContain('started');
    expect(await page.getByRole('region', { name: 'In Progress' }).locator('.lane-badge.running').textContent()).toBe(
      '1 running',
    );

    // The limit of one still counts the run from before the reload.
    await button(tile(page, 'waiting'), 'Start agent').click();
    await eventually(() => tile(page, 'waiting').locator('.tile-queue').textContent()).toBe('Queued · #1 in line');

    await eventually(() => columnOf(page, 'reloaded'), 30_000).toBe('in-review');
    await eventually(() => storedCard(server, ids.reloaded!)?.costUsd).toBe(0.42);
    expect(storedCard(server, ids.reloaded!)?.agentLog).toContain('done');
    expect(storedCard(server, ids.reloaded!)?.agentLog).toContain('started');
    await eventually(() => columnOf(page, 'waiting'), 30_000).toBe('in-review');
  });

  it('applies the end of a run that finished while no tab was open, once', async () => {
    await button(tile(page, 'unattended'), 'Start agent').click();
    await eventually(() => tile(page, 'unattended').locator('.tile-output').textContent()).toContain('alone');
    await page.close();

    await new Promise((done) => setTimeout(done, 6000));
    expect(storedCard(server, ids.unattended!)?.agentStatus).toBe('running');

    page = await openBoardPage(browser, server);
    await eventually(() => columnOf(page, 'unattended'), 30_000).toBe('in-review');
    await eventually(() => storedCard(server, ids.unattended!)?.agentLog ?? '').toContain('finished');
    expect(storedCard(server, ids.unattended!)?.agentStatus).toBe('idle');

    // A second tab finds nothing left to apply.
    const second = await openBoardPage(browser, server);
    await new Promise((done) => setTimeout(done, 1000));
    expect(await columnOf(second, 'unattended')).toBe('in-review');
    await second.close();
  });
});

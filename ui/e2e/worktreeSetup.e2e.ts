// New card worktrees made ready the way the project asks, in a browser: the Settings fields for
// local files, a setup command, ready worktrees and sparse folders; a start that copies the
// ignored `.env`, runs the setup with its output in the card's log; a start that takes a worktree
// prepared ahead, its setup's output kept for the card's log; what setups write never counts as
// the card's work; and a failing setup that sends the card back to Tasks with its last error line,
// its output kept in the card's log.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  createProject,
  eventually,
  installFakeAgent,
  openBoardPage,
  runGit,
  seedBoard,
  startBoardServer,
  storedBoard,
  storedCard,
  type TestProject,
} from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;
let ids: string[] = [];

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  project = createProject(server);
  writeFileSync(join(project.path, '.gitignore'), '.env\n');
  runGit(project.path, ['add', '.gitignore']);
  runGit(project.path, ['commit', '-qm', 'ignore local settings']);
  writeFileSync(join(project.path, '.env'), 'API_URL=http://127.0.0.1:9\n');
  installFakeAgent(server);
  ids = seedBoard(server, [
    {
      path: project.path,
      settings: { setupCommand: 'echo installing dependencies; cat .env > setup-saw.txt', readyWorktrees: 0 },
      cards: [
        { title: 'Uses the local settings', description: 'cat .env setup-saw.txt > agent-saw.txt; echo agent done' },
        { title: 'Setup breaks', description: 'echo never runs > ran.txt' },
        { title: 'Starts ready', description: 'cat setup-saw.txt > agent-saw.txt; echo agent done' },
      ],
    },
  ]).cardIds[0]!;
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const tile = (index: number): Locator => page.locator(`#zarn-card-${ids[index]}`);
const start = (index: number) => tile(index).getByRole('button', { name: 'Start agent', exact: true }).click();
const worktree = (index: number) => join(project.path, '..', 'zarn-worktrees', ids[index]!);
const readyFolder = () => join(project.path, '..', 'zarn-worktrees', '.ready');
// Complete ready worktrees: those being prepared or removed carry a dot in their name.
const readyWorktrees = () => (existsSync(readyFolder()) ? readdirSync(readyFolder()).filter((name) => !name.includes('.')) : []);

describe('worktrees made ready', () => {
  it('offers the four settings with the default patterns', async () => {
    await page.getByRole('button', { name: 'Settings' }).first().click();
    const patterns = page.getByLabel('Copy into new worktrees');
    await eventually(() => patterns.inputValue()).toBe('.env\n.env.*\n*.local');
    expect(await page.getByRole('textbox', { name: /^Setup command/ }).inputValue()).toBe('echo installing dependencies; cat .env > setup-saw.txt');
    expect(await page.getByLabel('Keep N worktrees ready').inputValue()).toBe('0');
    await page.getByLabel('Only check out these folders').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(screenshotFolder, 'worktree-setup-settings.png') });
    await page.keyboard.press('Escape');
  });

  it('copies the ignored .env and runs the setup before the agent, its output in the log', async () => {
    await start(0);
    await eventually(() => storedCard(server, ids[0]!)?.columnId, 30_000).toBe('in-review');
    expect(readFileSync(join(worktree(0), 'agent-saw.txt'), 'utf8')).toBe('API_URL=http://127.0.0.1:9\n'.repeat(2));
    const log = storedCard(server, ids[0]!)?.agentLog ?? '';
    expect(log.indexOf('Setup')).toBeGreaterThanOrEqual(0);
    expect(log.indexOf('Setup')).toBeLessThan(log.indexOf('installing dependencies'));
    expect(log.indexOf('installing dependencies')).toBeLessThan(log.indexOf('agent done'));
    // What the setup wrote is not the agent's work: only agent-saw.txt counts.
    await eventually(() => storedCard(server, ids[0]!)?.diffStats).toEqual({ additions: 2, deletions: 0, files: 1 });
  });

  it('a card starts in a worktree prepared ahead, set up once, and the pool fills again', async () => {
    await page.getByRole('button', { name: 'Settings' }).first().click();
    await page.getByLabel('Keep N worktrees ready').fill('1');
    await page.keyboard.press('Escape');
    await eventually(() => readyWorktrees().length, 30_000).toBe(1);
    const prepared = join(readyFolder(), readyWorktrees()[0]!);
    expect(readFileSync(join(prepared, 'setup-saw.txt'), 'utf8')).toBe('API_URL=http://127.0.0.1:9\n');

    await start(2);
    await eventually(() => storedCard(server, ids[2]!)?.columnId, 30_000).toBe('in-review');
    expect(existsSync(prepared)).toBe(false);
    expect(readFileSync(join(worktree(2), 'agent-saw.txt'), 'utf8')).toBe('API_URL=http://127.0.0.1:9\n');
    expect(runGit(worktree(2), ['branch', '--show-current']).trim()).toBe(`zarn/${ids[2]}`);
    const log = storedCard(server, ids[2]!)?.agentLog ?? '';
    // What the setup printed when the worktree was made ready, once: it did not run again.
    expect(log.split('installing dependencies')).toHaveLength(2);
    expect(log.indexOf('Setup')).toBeLessThan(log.indexOf('installing dependencies'));
    await eventually(() => storedCard(server, ids[2]!)?.diffStats).toEqual({ additions: 1, deletions: 0, files: 1 });
    await eventually(() => readyWorktrees().length, 30_000).toBe(1);
  });

  it('a failing setup sends the card back to Tasks with its last error line', async () => {
    const board = storedBoard(server);
    const settings = board.projects[0]!.settings;
    expect(settings.setupCommand).toContain('installing');
    await page.getByRole('button', { name: 'Settings' }).first().click();
    const field = page.getByRole('textbox', { name: /^Setup command/ });
    await field.fill("echo 'npm ERR! missing lockfile' >&2; exit 1");
    await field.blur();
    await page.keyboard.press('Escape');
    await eventually(() => storedBoard(server).projects[0]!.settings.setupCommand).toContain('missing lockfile');

    await start(1);
    await eventually(() => page.locator('.board-notices .notice.error').textContent()).toContain(
      'Setup failed: npm ERR! missing lockfile',
    );
    await eventually(() => storedCard(server, ids[1]!)?.columnId).toBe('tasks');
    expect(existsSync(join(worktree(1), 'ran.txt'))).toBe(false);
    expect(existsSync(worktree(1))).toBe(false);
    // What the setup printed stays in the card's log.
    await eventually(() => storedCard(server, ids[1]!)?.agentLog).toContain('npm ERR! missing lockfile');
  });
});

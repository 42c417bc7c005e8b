// A board exported and read back in a browser: the card that was in review comes back in Tasks
// with a notice, since its branch and worktree stayed with the original card, and a project whose
// folder is already on the board is added again or merged, as the person answers.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { IMPORTED_WITHOUT_WORKTREE } from '../src/board/transfer';
import { createProject, eventually, openBoardPage, seedBoard, startBoardServer, storedBoard, type TestProject } from './project';
import { launchBrowser, screenshotFolder, zarnBinary, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;

const reviewedId = randomUUID();

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  project = createProject(server);
  const created = spawnSync(
    zarnBinary,
    ['call', 'create_worktree', JSON.stringify({ projectPath: project.path, branchName: `zarn/${reviewedId}`, cardId: reviewedId, baseBranch: 'main' })],
    { encoding: 'utf8', env: { ...process.env, HOME: server.home } },
  );
  expect(created.status, created.stderr).toBe(0);
  const worktreePath = JSON.parse(created.stdout) as string;
  seedBoard(server, [
    {
      path: project.path,
      cards: [
        {
          id: reviewedId,
          title: 'Reviewed work',
          columnId: 'in-review',
          branchName: `zarn/${reviewedId}`,
          worktreePath,
          diffStats: { additions: 4, deletions: 1, files: 2 },
        },
        { title: 'Not started yet' },
      ],
    },
  ]);
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

async function openSettings(): Promise<Locator> {
  await page.getByRole('button', { name: 'Settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await eventually(() => settings.isVisible()).toBe(true);
  return settings;
}

async function importFile(settings: Locator): Promise<void> {
  await settings.getByRole('button', { name: 'Import board…' }).click();
  await page.locator('.zarn-picker-list li', { hasText: /^board\.json$/ }).click();
  await page.getByRole('button', { name: 'Open', exact: true }).click();
}

function cardCounts(): number[] {
  return storedBoard(server).projects.map((stored) => stored.cards.length);
}

describe('importing an exported board', () => {
  it('asks before adding a project already on the board, and brings its reviewed card back in Tasks', async () => {
    const settings = await openSettings();
    await settings.getByRole('button', { name: 'Export board…' }).click();
    await page.getByLabel('File name').fill('board.json');
    await page.getByRole('button', { name: 'Save' }).click();
    await eventually(() => settings.getByText('Exported 1 project.').isVisible()).toBe(true);

    await importFile(settings);
    const question = settings.getByRole('group', { name: 'Project already on the board' });
    await eventually(() => question.textContent()).toContain(
      '"calculator" is already on the board. Add it again as a new project, or merge its cards into the one there?',
    );
    await page.screenshot({ path: join(screenshotFolder, 'import-already-on-board.png') });
    expect(cardCounts()).toEqual([2]);
    await question.getByRole('button', { name: 'Add again' }).click();
    await eventually(() => settings.getByText('Imported 1 project.').isVisible()).toBe(true);
    await eventually(() => cardCounts()).toEqual([2, 2]);
    await settings.getByRole('button', { name: 'Done' }).click();

    // The copy is the active project: its reviewed card waits in Tasks, with no review to open.
    const copy = storedBoard(server).projects[1]!;
    const reviewed = copy.cards.find((card) => card.title === 'Reviewed work')!;
    expect(reviewed).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', importedWithoutWorktree: true });
    for (const field of ['diffStats', 'branchName', 'worktreePath']) expect(reviewed).not.toHaveProperty(field);
    const tile = page.locator(`#zarn-card-${reviewed.id}`);
    await eventually(() => page.getByRole('region', { name: 'Tasks' }).locator(`#zarn-card-${reviewed.id}`).isVisible()).toBe(true);
    expect(await tile.textContent()).toContain(IMPORTED_WITHOUT_WORKTREE);
    expect(await tile.getByRole('button', { name: 'Review Diff' }).count()).toBe(0);
    expect(await page.getByRole('region', { name: 'In Review' }).locator('[data-tile]').count()).toBe(0);
    await page.screenshot({ path: join(screenshotFolder, 'import-card-back-in-tasks.png') });
  });

  it('merges the file into the project there without adding its cards twice', async () => {
    const settings = await openSettings();
    await importFile(settings);
    const question = settings.getByRole('group', { name: 'Project already on the board' });
    await eventually(() => question.isVisible()).toBe(true);
    await question.getByRole('button', { name: 'Merge' }).click();
    await eventually(() => settings.getByText('Imported and merged 1 project into the board.').isVisible()).toBe(true);
    expect(cardCounts()).toEqual([2, 2]);
    await settings.getByRole('button', { name: 'Done' }).click();
  });
});

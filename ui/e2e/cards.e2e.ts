// The card dialogs in a browser: writing a new card with its agent, model, address and context
// files, saving it as a template, editing it back to the project's agent, importing issues from a
// fake gh, and deleting a card whose worktree and branch then leave the disk.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CODEX_TEMPLATE } from '../src/agents/presets';
import type { Card } from '../src/board/types';
import {
  createProject,
  eventually,
  installFakeAgent,
  installFixture,
  openBoardPage,
  seedBoard,
  startBoardServer,
  storedBoard,
  toolFolder,
  type TestProject,
} from './project';
import { launchBrowser, screenshotFolder, zarnBinary, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;

const worktreeCardId = randomUUID();
let worktreePath: string;

const issues = [
  { number: 12, title: 'Crash when dividing by zero', body: 'Steps:\n1. divide 1 by 0\n', url: 'https://github.com/o/calc/issues/12', labels: [{ name: 'bug' }], assignees: [{ login: 'ada' }] },
  { number: 15, title: '  ', body: '', url: 'https://github.com/o/calc/issues/15', labels: [], assignees: [] },
  { number: 17, title: 'Add a square root key', body: 'Please.', url: 'https://github.com/o/calc/issues/17', labels: [{ name: 'feature' }, { name: 'ui' }], assignees: [] },
];

function storedCards(): Card[] {
  return storedBoard(server).projects[0]?.cards ?? [];
}

function storedCardTitled(title: string): Card | undefined {
  return storedCards().find((card) => card.title === title);
}

function tileTitle(cardId: string, title: string): Locator {
  return page.locator(`#zarn-card-${cardId}`).getByRole('button', { name: title, exact: true });
}

async function shoot(name: string): Promise<void> {
  await page.screenshot({ path: join(screenshotFolder, name) });
}

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  project = createProject(server);
  for (const tool of ['codex', 'claude', 'amp']) installFakeAgent(server, tool);
  installFixture(server, 'fake-gh', 'gh');
  writeFileSync(join(toolFolder(server), 'gh-issue-list.stdout'), JSON.stringify(issues));

  const created = spawnSync(
    zarnBinary,
    ['call', 'create_worktree', JSON.stringify({ projectPath: project.path, branchName: `zarn/${worktreeCardId}`, cardId: worktreeCardId, baseBranch: 'main' })],
    { encoding: 'utf8', env: { ...process.env, HOME: server.home } },
  );
  expect(created.status, created.stderr).toBe(0);
  worktreePath = JSON.parse(created.stdout) as string;
  writeFileSync(join(worktreePath, 'notes.txt'), 'work in progress\n');

  seedBoard(server, [
    {
      path: project.path,
      settings: { selectedAgentId: 'codex', agentCommandTemplate: CODEX_TEMPLATE },
      cards: [
        { id: worktreeCardId, title: 'Half-done work', worktreePath, branchName: `zarn/${worktreeCardId}`, columnId: 'in-review' },
        { title: 'Imported before', issueUrl: issues[2]!.url, issueNumber: 17 },
      ],
    },
  ]);
  page = await openBoardPage(browser, server, { width: 1280, height: 860 });
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

describe('the card dialogs', () => {
  it('writes a new card: agent, model, address check, context files and a template', async () => {
    // The agent scan runs after the board shows; the dialog's agent buttons wait for it.
    await page.keyboard.press('Control+Alt+N');
    const dialog = page.getByRole('dialog', { name: 'New Card' });
    await eventually(() => dialog.isVisible()).toBe(true);
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.placeholder)).toBe('Fix header padding');
    const create = dialog.getByRole('button', { name: 'Create' });
    expect(await create.isDisabled()).toBe(true);

    await dialog.getByLabel('Title').fill('  Add a percent key  ');
    await dialog.getByLabel('Description').fill('Make % divide by 100.');
    const agents = dialog.getByRole('group', { name: 'Agent' });
    await eventually(() => agents.getByRole('button', { name: 'Amp' }).isEnabled()).toBe(true);
    expect(await agents.getByRole('button', { name: 'Aider' }).isDisabled()).toBe(true);
    expect(await dialog.getByText('Using project default (Codex)').isVisible()).toBe(true);

    await agents.getByRole('button', { name: 'Claude Code' }).click();
    await dialog.getByRole('group', { name: 'Model' }).getByRole('button', { name: 'Opus' }).click();
    await eventually(() => dialog.getByText('Runs with --model opus for this task.').isVisible()).toBe(true);
    await agents.getByRole('button', { name: 'Amp' }).click();
    const modes = dialog.getByRole('group', { name: 'Mode' });
    expect(await modes.getByRole('button', { name: 'Default' }).getAttribute('aria-pressed')).toBe('true');
    expect(await dialog.getByText("Uses your Amp CLI's default.").isVisible()).toBe(true);
    await modes.getByRole('button', { name: 'High' }).click();
    expect(await dialog.getByText('Override for this task only').isVisible()).toBe(true);

    const paths = dialog.getByLabel('Context Files');
    await paths.fill(` ${join(project.path, 'README.md')} `);
    await paths.press('Enter');
    await paths.fill(join(project.path, 'README.md'));
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await dialog.getByRole('button', { name: 'Browse…' }).click();
    for (const name of ['calculator.py', 'README.md']) {
      await page.locator('.zarn-picker-list li', { hasText: new RegExp(`^${name}$`) }).click();
    }
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    // Files dragged from a file manager arrive as a uri-list; the zone lights up while they hover.
    const dropped = [join(project.path, 'test_calculator.py'), join(project.path, 'README.md')];
    await page.evaluate((uris) => {
      const files = new DataTransfer();
      files.setData('text/uri-list', uris.join('\r\n'));
      document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: files }));
    }, dropped.map((path) => `file://${encodeURI(path)}`));
    const zone = dialog.getByText('Drag files here, browse, or paste a path');
    await eventually(() => zone.getAttribute('class')).toContain('hovering');
    await page.evaluate((uris) => {
      const files = new DataTransfer();
      files.setData('text/uri-list', uris.join('\r\n'));
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: files }));
    }, dropped.map((path) => `file://${encodeURI(path)}`));
    await eventually(() => zone.getAttribute('class')).not.toContain('hovering');

    const attached = dialog.getByRole('list', { name: 'Attached files' }).locator('.card-file');
    const expectedFiles = ['README.md', 'calculator.py', 'test_calculator.py'].map((name) => join(project.path, name));
    await eventually(() => attached.evaluateAll((rows) => rows.map((row) => row.getAttribute('title')))).toEqual(expectedFiles);
    expect(await dialog.isVisible()).toBe(true);

    const address = dialog.getByLabel('Dev server URL (optional)');
    for (const [typed, refusal] of [
      ['ftp://files.local', 'URL must start with http:// or https://'],
      ['localhost', 'Enter a valid URL (e.g. http://localhost:3000)'],
    ] as const) {
      await address.fill(typed);
      await create.click();
      await eventually(() => dialog.getByText(refusal).isVisible()).toBe(true);
    }
    await shoot('card-dialog-refused.png');
    expect(await dialog.isVisible()).toBe(true);
    expect(storedCardTitled('Add a percent key')).toBeUndefined();

    await address.fill(' http://localhost:5173 ');
    expect(await dialog.getByText('Opens from a badge on the card while the task is in progress.').isVisible()).toBe(true);
    const saveTemplate = dialog.getByRole('button', { name: 'Save as template' });
    await saveTemplate.click();
    await eventually(() => dialog.getByRole('button', { name: 'Saved ✓' }).isVisible()).toBe(true);
    await shoot('card-dialog-new.png');
    await eventually(() => storedBoard(server).projects[0]?.settings.cardTemplates).toEqual([
      expect.objectContaining({
        name: 'Add a percent key',
        description: 'Make % divide by 100.',
        agentId: 'amp',
        agentModel: 'high',
        devServerUrl: 'http://localhost:5173',
        attachedFiles: expectedFiles,
      }),
    ]);
    await eventually(() => dialog.getByRole('button', { name: 'Save as template' }).isVisible(), 4000).toBe(true);

    await create.click();
    await eventually(() => dialog.isVisible()).toBe(false);
    await eventually(() => storedCardTitled('Add a percent key')).toMatchObject({
      description: 'Make % divide by 100.',
      columnId: 'tasks',
      agentId: 'amp',
      agentModel: 'high',
      devServerUrl: 'http://localhost:5173',
      attachedFiles: expectedFiles,
    });
    expect(storedCardTitled('Add a percent key')).not.toHaveProperty('claudeModel');
  });

  it('edits the card back to the project agent, which removes the override', async () => {
    const card = storedCardTitled('Add a percent key')!;
    await tileTitle(card.id, 'Add a percent key').click();
    const dialog = page.getByRole('dialog', { name: 'Edit Card' });
    await eventually(() => dialog.isVisible()).toBe(true);
    expect(await dialog.getByLabel('Title').inputValue()).toBe('Add a percent key');
    expect(await dialog.getByLabel('Dev server URL (optional)').inputValue()).toBe('http://localhost:5173');
    expect(await dialog.getByRole('group', { name: 'Mode' }).getByRole('button', { name: 'High' }).getAttribute('aria-pressed')).toBe('true');

    await dialog.getByLabel('Title').fill('Add a percent key (edited)');
    await dialog.getByRole('group', { name: 'Agent' }).getByRole('button', { name: 'Codex' }).click();
    expect(await dialog.getByRole('group', { name: 'Mode' }).count()).toBe(0);
    await dialog.getByRole('button', { name: `Remove ${join(project.path, 'README.md')}` }).click();
    await dialog.getByLabel('Dev server URL (optional)').fill('');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await eventually(() => dialog.isVisible()).toBe(false);

    await eventually(() => storedCards().find((stored) => stored.id === card.id)?.title).toBe('Add a percent key (edited)');
    const edited = storedCards().find((stored) => stored.id === card.id)!;
    expect(edited.attachedFiles).toEqual([join(project.path, 'calculator.py'), join(project.path, 'test_calculator.py')]);
    for (const removed of ['agentId', 'agentModel', 'claudeModel', 'devServerUrl']) expect(edited).not.toHaveProperty(removed);
  });

  it('imports the chosen issues from gh, leaving out those already on the board', async () => {
    await page.getByRole('button', { name: 'Import open issues from GitHub' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import from GitHub' });
    const rows = dialog.getByRole('list', { name: 'Open issues' }).locator('li');
    await eventually(() => rows.count()).toBe(2);
    expect(await dialog.getByText('1 already on the board').isVisible()).toBe(true);
    const importButton = dialog.getByRole('button', { name: /^Import/ });
    expect(await importButton.textContent()).toBe('Import issues');
    expect(await importButton.isDisabled()).toBe(true);

    const filter = dialog.getByPlaceholder('Filter by number, title, label or assignee');
    await filter.fill('@ADA');
    await eventually(() => dialog.getByText('No issues match that filter.').isVisible()).toBe(true);
    await filter.fill(' ada ');
    await eventually(() => rows.count()).toBe(1);
    expect(await dialog.getByText('No issues match that filter.').count()).toBe(0);
    await rows.first().getByRole('checkbox').check();
    expect(await importButton.textContent()).toBe('Import 1 issue');
    await filter.fill('#15');
    await eventually(() => rows.count()).toBe(1);
    await rows.first().getByRole('checkbox').check();
    await shoot('import-dialog.png');
    // The issue the filter now hides stays selected and is imported too.
    expect(await importButton.textContent()).toBe('Import 2 issues');

    const calls = readdirSync(join(toolFolder(server), 'gh-calls'));
    const firstCall = readFileSync(join(toolFolder(server), 'gh-calls', calls[0]!), 'utf8').split('\0');
    expect(firstCall[0]).toBe(project.path);
    expect(firstCall.slice(1, 3)).toEqual(['issue', 'list']);

    await importButton.click();
    await eventually(() => dialog.isVisible()).toBe(false);
    await eventually(() => storedCards().filter((card) => card.issueNumber !== undefined).map((card) => card.title)).toEqual([
      'Imported before',
      'Crash when dividing by zero',
      'Issue #15',
    ]);
    expect(storedCardTitled('Crash when dividing by zero')).toMatchObject({
      columnId: 'tasks',
      description: 'Steps:\n1. divide 1 by 0\n\nLabels: bug\n\nhttps://github.com/o/calc/issues/12',
      issueUrl: 'https://github.com/o/calc/issues/12',
      issueNumber: 12,
      attachedFiles: [],
    });
    expect(storedCardTitled('Issue #15')?.description).toBe('https://github.com/o/calc/issues/15');

    await page.getByRole('button', { name: 'Import open issues from GitHub' }).click();
    await eventually(() => dialog.getByText('Every open issue is already on the board.').isVisible()).toBe(true);
    expect(await dialog.getByText('3 already on the board').isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await eventually(() => dialog.isVisible()).toBe(false);
  });

  it('deletes a card with a worktree: the branch and the folder are gone afterwards', async () => {
    await tileTitle(worktreeCardId, 'Half-done work').click();
    const dialog = page.getByRole('dialog', { name: 'Edit Card' });
    await eventually(() => dialog.isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    const confirm = dialog.getByRole('button', { name: 'Discard changes & delete?' });
    await eventually(() => confirm.isVisible()).toBe(true);
    await shoot('card-dialog-delete.png');
    await confirm.click();
    await eventually(() => dialog.isVisible()).toBe(false);

    await eventually(() => storedCards().some((card) => card.id === worktreeCardId)).toBe(false);
    expect(existsSync(worktreePath)).toBe(false);
    expect(project.git('branch', '--list', `zarn/${worktreeCardId}`)).toBe('');
    expect(project.git('worktree', 'list')).not.toContain(worktreeCardId);
    await shoot('board-after-cards.png');
  });
});

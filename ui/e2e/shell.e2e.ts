// A person's first session with the board in a browser: the welcome dialog, choosing the demo
// project through the in-page picker, git initialisation and an agent found in Settings, board
// export and import, the cheatsheet, and the board surviving a reload.
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, screenshotFolder, startServer, zarnBinary, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let projectPath: string;

// Scans and git run through the user's login shell and take seconds on a loaded machine.
function eventually<T>(read: () => T | Promise<T>) {
  return expect.poll(read, { timeout: 20_000 });
}

// Commands that other parts of the core bring; a journey step that needs one runs once it exists.
function coreHas(command: string, args: object): boolean {
  const result = spawnSync(zarnBinary, ['call', command, JSON.stringify(args)], { encoding: 'utf8' });
  return result.status === 0;
}

beforeAll(async () => {
  // Initialising git commits nothing the user wrote, but git still wants a name to hand.
  Object.assign(process.env, {
    GIT_AUTHOR_NAME: 'Zarn Test',
    GIT_AUTHOR_EMAIL: 'zarn@example.invalid',
    GIT_COMMITTER_NAME: 'Zarn Test',
    GIT_COMMITTER_EMAIL: 'zarn@example.invalid',
  });
  server = await startServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  mkdirSync(screenshotFolder, { recursive: true });
  projectPath = join(server.home, 'projects', 'calculator');
  cpSync(resolve(__dirname, '../../demo-projects/calculator'), projectPath, { recursive: true });
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

async function openBoard(): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.address);
  return page;
}

async function pickInPicker(page: Page, names: string[], choose: string): Promise<void> {
  for (const name of names) await page.locator('.zarn-picker-list li', { hasText: new RegExp(`^${name}$`) }).click();
  await page.getByRole('button', { name: choose, exact: true }).click();
}

function storedBoard(): { state: { projects: { settings: { projectPath: string } }[] } } {
  const file = JSON.parse(readFileSync(join(server.dataDirectory, 'zarn-board.json'), 'utf8')) as Record<string, string>;
  return JSON.parse(file['zarn-board'] ?? '');
}

describe('the application shell in a browser', () => {
  let page: Page;

  it('greets a first start with the welcome dialog and takes the project folder from the picker', async () => {
    page = await openBoard();
    const welcome = page.getByRole('dialog', { name: 'Welcome to Zarn' });
    await eventually(() => welcome.isVisible()).toBe(true);
    await eventually(() => welcome.getByText('Drag to In Progress to run your agent').isVisible()).toBe(true);
    await page.screenshot({ path: join(screenshotFolder, 'welcome.png') });

    await welcome.getByRole('button', { name: 'Choose Project Folder' }).click();
    await pickInPicker(page, ['projects/', 'calculator/'], 'Choose this folder');
    await eventually(() => welcome.isVisible()).toBe(false);
    await eventually(() => page.getByTitle('Switch project').textContent()).toContain('calculator');
    await eventually(() => storedBoard().state.projects[0]?.settings.projectPath).toBe(projectPath);
  });

  it('offers git in Settings and reports the folder valid once it is initialised', async () => {
    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await eventually(() => settings.getByText('Optional: initialize Git for worktrees, diffs, and merge review.').isVisible()).toBe(true);
    await eventually(() => settings.getByText('Valid folder · no Git required').isVisible()).toBe(true);
    await settings.getByRole('button', { name: 'Initialize Git' }).click();
    await eventually(() => settings.getByText('Valid folder · Git detected').isVisible()).toBe(true);
    expect(existsSync(join(projectPath, '.git'))).toBe(true);
    await eventually(() => settings.getByLabel('Default Branch').inputValue()).toBe('main');
    await page.screenshot({ path: join(screenshotFolder, 'settings.png') });
  });

  it('finds an agent tool installed in the home folder and makes it the default', async (context) => {
    if (!coreHas('detect_installed_clis', { binaries: [] })) context.skip();
    const tools = join(server.home, '.local', 'bin');
    mkdirSync(tools, { recursive: true });
    writeFileSync(join(tools, 'aider'), '#!/bin/sh\nexit 0\n');
    chmodSync(join(tools, 'aider'), 0o755);
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByRole('button', { name: 'Scan' }).click();
    const aider = settings.getByRole('option', { name: /Aider/ });
    await eventually(() => aider.textContent()).toContain(join(tools, 'aider'));
    await eventually(() => aider.getAttribute('aria-selected')).toBe('true');
    await eventually(() => settings.getByRole('option', { name: /Claude Code/ }).textContent()).toContain('Not installed');
  });

  it('makes the agent Custom when the template is typed in', async () => {
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const template = settings.getByLabel('Agent Command Template');
    await template.fill('mytool run "{{prompt}}"');
    await eventually(() => settings.getByRole('option', { name: /^Custom/ }).getAttribute('aria-selected')).toBe('true');
    await eventually(() => template.inputValue()).toBe('mytool run "{{prompt}}"');
  });

  it('exports the board to a file and imports it back as a new project', async (context) => {
    const probe = join(server.home, 'probe.json');
    writeFileSync(probe, '{}');
    if (!coreHas('read_text_file', { path: probe })) context.skip();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByRole('button', { name: 'Export board…' }).click();
    await page.getByLabel('File name').fill('board.json');
    await page.getByRole('button', { name: 'Save' }).click();
    await eventually(() => settings.getByText('Exported 1 project.').isVisible()).toBe(true);
    const exported = JSON.parse(readFileSync(join(projectPath, 'board.json'), 'utf8'));
    expect(exported).toMatchObject({ kind: 'zarn-board-export', version: 1 });

    await settings.getByRole('button', { name: 'Import board…' }).click();
    await pickInPicker(page, ['board.json'], 'Open');
    // The file holds this same project folder: it is added again only when asked to.
    await settings.getByRole('group', { name: 'Project already on the board' }).getByRole('button', { name: 'Add again' }).click();
    await eventually(() => settings.getByText('Imported 1 project.').isVisible()).toBe(true);
    await settings.getByRole('button', { name: 'Done' }).click();
    await page.getByTitle('Switch project').click();
    await eventually(() => page.locator('.project-panel li').count()).toBe(2);
    await page.getByTitle('Switch project').click();
  });

  it('opens the cheatsheet with Ctrl+/ and names the keys a browser lets through', async () => {
    const settings = page.getByRole('dialog', { name: 'Settings' });
    if (await settings.isVisible()) await settings.getByRole('button', { name: 'Done' }).click();
    await page.keyboard.press('Control+/');
    const cheatsheet = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    await eventually(() => cheatsheet.isVisible()).toBe(true);
    await eventually(() => cheatsheet.locator('li').first().textContent()).toBe('New taskCtrlAltN');
    await page.screenshot({ path: join(screenshotFolder, 'cheatsheet.png') });
    await page.keyboard.press('Escape');
    await eventually(() => cheatsheet.isVisible()).toBe(false);
    await page.screenshot({ path: join(screenshotFolder, 'shell.png') });
  });

  it('keeps the board when the page is closed and opened again', async () => {
    const projectsBefore = storedBoard().state.projects.length;
    await page.close();
    page = await openBoard();
    await eventually(() => page.getByTitle('Switch project').textContent()).toContain('calculator');
    expect(await page.getByRole('dialog', { name: 'Welcome to Zarn' }).isVisible()).toBe(false);
    expect(storedBoard().state.projects).toHaveLength(projectsBefore);
    await page.close();
  });
});

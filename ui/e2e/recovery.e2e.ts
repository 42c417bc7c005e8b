// Getting lost work back in a browser against `zarn serve`: a stale worktree full of unsaved work
// is cleaned up from Settings, its recovery copy shows under "Recovered work", Restore brings it
// back as a new branch and worktree of the project and again into a folder chosen in the picker,
// and Delete removes the copy. A card whose run failed keeps its worktree out of the stale list.
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProject, eventually, openBoardPage, seedBoard, startBoardServer, type TestProject } from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;

const deletedCard = randomUUID();
const failedCard = randomUUID();
const binaryNote = Buffer.from([0, 1, 2, 250, 251, 255, 10]);

function worktreeOf(cardId: string): string {
  return join(server.home, 'projects', 'zarn-worktrees', cardId);
}

function recoveryFolder(): string {
  return join(server.dataDirectory, 'recovery');
}

function copies(): string[] {
  return existsSync(recoveryFolder()) ? readdirSync(recoveryFolder()).filter((name) => !name.startsWith('.')) : [];
}

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  mkdirSync(screenshotFolder, { recursive: true });
  project = createProject(server);
  writeFileSync(join(project.path, '.gitignore'), '.env\n');
  project.git('add', '.gitignore');
  project.git('commit', '--quiet', '-m', 'Ignore .env');
  // The worktree of a card that was deleted, with unsaved work of every kind, and the worktree of
  // a card whose run failed and which is back in Tasks.
  for (const cardId of [deletedCard, failedCard]) {
    project.git('worktree', 'add', '--quiet', '-b', `zarn/${cardId}`, worktreeOf(cardId), 'main');
  }
  const lost = worktreeOf(deletedCard);
  writeFileSync(join(lost, 'notes.md'), 'Half-finished thoughts\n');
  writeFileSync(join(lost, 'note.bin'), binaryNote);
  writeFileSync(join(lost, '.env'), 'API_KEY=keep-me\n');
  seedBoard(server, [
    {
      path: project.path,
      cards: [
        {
          id: failedCard,
          title: 'A run that failed',
          branchName: `zarn/${failedCard}`,
          worktreePath: worktreeOf(failedCard),
        },
      ],
    },
  ]);
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

describe('recovered work in Settings', () => {
  it('cleans up a stale worktree and keeps its work as a recovery copy', async () => {
    await page.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const stale = settings.locator('.stale-list li');
    await eventually(() => stale.allTextContents()).toEqual([`zarn/${deletedCard}`]);
    await eventually(() => settings.getByText('No recovered work.').isVisible()).toBe(true);

    await settings.getByRole('button', { name: 'Clean up stale worktrees' }).click();
    await eventually(() => settings.getByText('Removed 1 stale worktree.').isVisible()).toBe(true);
    expect(existsSync(worktreeOf(deletedCard))).toBe(false);
    expect(existsSync(join(worktreeOf(failedCard), '.git'))).toBe(true);

    const entry = settings.locator('.recovery-entry');
    await eventually(() => entry.count()).toBe(1);
    const summary = await entry.textContent();
    expect(summary).toContain(`calculator · ${deletedCard}`);
    expect(summary).toContain('before stale worktree clean-up');
    expect(summary).toContain('changes, ignored files');
    expect(copies()).toHaveLength(1);
    await page.screenshot({ path: join(screenshotFolder, 'recovered-work.png') });
  });

  it('restores the work as a new branch and worktree of the project', async () => {
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const [id] = copies();
    await settings.locator('.recovery-entry').getByRole('button', { name: 'Restore', exact: true }).click();
    const restored = join(server.home, 'projects', 'zarn-worktrees', `recovered-${id}`);
    await eventually(() => settings.getByText(`Restored into ${restored}.`).isVisible()).toBe(true);
    expect(readFileSync(join(restored, 'notes.md'), 'utf8')).toBe('Half-finished thoughts\n');
    expect(readFileSync(join(restored, 'note.bin')).equals(binaryNote)).toBe(true);
    expect(readFileSync(join(restored, '.env'), 'utf8')).toBe('API_KEY=keep-me\n');
    expect(project.git('rev-parse', '--abbrev-ref', `recovered/${id}`)).toBe(`recovered/${id}`);
    expect(project.git('-C', restored, 'status', '--porcelain')).toBe('?? note.bin\n?? notes.md');
  });

  it('restores the work into a folder chosen in the picker', async () => {
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const [id] = copies();
    mkdirSync(join(server.home, 'restored'));
    await settings.locator('.recovery-entry').getByRole('button', { name: 'Restore to folder…' }).click();
    await page.locator('.zarn-picker-list li', { hasText: /^restored\/$/ }).click();
    await page.getByRole('button', { name: 'Choose this folder', exact: true }).click();
    const restored = join(server.home, 'restored', id!);
    await eventually(() => settings.getByText(`Restored into ${restored}.`).isVisible()).toBe(true);
    expect(readFileSync(join(restored, 'notes.md'), 'utf8')).toBe('Half-finished thoughts\n');
    expect(readFileSync(join(restored, 'note.bin')).equals(binaryNote)).toBe(true);
    expect(readFileSync(join(restored, 'calculator.py'), 'utf8')).toBe(readFileSync(join(project.path, 'calculator.py'), 'utf8'));
  });

  it('deletes the copy once the user confirms', async () => {
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const asked: string[] = [];
    const answer = (accept: boolean) =>
      page.once('dialog', (dialog) => {
        asked.push(dialog.message());
        void (accept ? dialog.accept() : dialog.dismiss());
      });
    const question = `Delete the recovered work of ${deletedCard}? This cannot be undone.`;

    answer(false);
    await settings.locator('.recovery-entry').getByRole('button', { name: 'Delete' }).click();
    await eventually(() => asked).toEqual([question]);
    await eventually(() => settings.locator('.recovery-entry button:not([disabled])').count()).toBe(3);
    expect(copies()).toHaveLength(1);

    answer(true);
    await settings.locator('.recovery-entry').getByRole('button', { name: 'Delete' }).click();
    await eventually(() => settings.getByText('No recovered work.').isVisible()).toBe(true);
    expect(asked).toEqual([question, question]);
    expect(copies()).toEqual([]);
  });
});

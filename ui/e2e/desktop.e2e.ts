// The page as a Linux user meets it in a browser tab: no window buttons that would do nothing,
// the welcome dialog over the whole header, one version in Settings and `zarn --version`, the pull
// requests of finished cards followed through a stand-in `gh`.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  createProject,
  eventually,
  installFixture,
  openBoardPage,
  seedBoard,
  startBoardServer,
  storedCard,
  toolFolder,
} from './project';
import { launchBrowser, screenshotFolder, startServer, zarnBinary, type Server } from './support';

const PR_URL = 'https://github.com/ann/calculator/pull/9';

let browser: Browser;
let closeBrowser: () => Promise<void>;

beforeAll(async () => {
  ({ browser, close: closeBrowser } = await launchBrowser());
  mkdirSync(screenshotFolder, { recursive: true });
});

afterAll(async () => {
  await closeBrowser?.();
});

describe('first start in a browser tab', () => {
  let server: Server;
  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(async () => {
    await server?.stop();
  });

  it('draws no window buttons, lays the welcome dialog over the header and has an icon', async () => {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(server.address);
    await page.getByRole('dialog').first().waitFor({ timeout: 20_000 });
    await page.screenshot({ path: join(screenshotFolder, 'desktop-first-start.png') });
    expect(await page.getByRole('button', { name: 'Close', exact: true }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Minimize' }).count()).toBe(0);
    const favicon = await fetch(`${server.origin}/favicon.ico`);
    expect([favicon.status, favicon.headers.get('content-type')]).toEqual([200, 'image/x-icon']);
    // A browser tab is moved by the browser: the header's drag area lies under the dialog's
    // backdrop like the rest of the page.
    const underTheDialog = await page.evaluate(() => {
      const area = document.querySelector('[data-drag-region]')!.getBoundingClientRect();
      const hit = document.elementFromPoint(area.left + area.width / 2, area.top + area.height / 2);
      return hit?.closest('[data-drag-region]') === null && hit?.closest('.dialog-overlay') !== null;
    });
    expect(underTheDialog).toBe(true);

    // The in-page folder picker is a dialog named by its title and dressed as the others.
    await page.getByRole('button', { name: 'Choose Project Folder' }).click();
    const picker = page.locator('.zarn-picker [role="dialog"]');
    await picker.waitFor();
    const title = await picker.locator('h2').textContent();
    expect(title?.trim()).not.toBe('');
    expect(await page.getByRole('dialog', { name: title ?? '' }).count()).toBe(1);
    expect(await picker.evaluate((panel) => getComputedStyle(panel).borderRadius)).toBe('12px');
    await page.screenshot({ path: join(screenshotFolder, 'desktop-folder-picker.png') });
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.close();
  });
});

describe('a project with a finished card', () => {
  let server: Server;
  let page: Page;
  const merged = { id: randomUUID(), title: 'Add a power operation' };

  beforeAll(async () => {
    server = await startBoardServer();
    const project = createProject(server);
    installFixture(server, 'fake-gh', 'gh');
    writeFileSync(
      join(toolFolder(server), 'gh-pr-view.stdout'),
      JSON.stringify({ state: 'OPEN', statusCheckRollup: [{ status: 'COMPLETED', conclusion: 'SUCCESS' }] }),
    );
    seedBoard(server, [
      {
        path: project.path,
        cards: [
          { ...merged, columnId: 'done', prUrl: PR_URL, prState: 'open', branchName: `zarn/${merged.id}` },
        ],
      },
    ]);
    page = await openBoardPage(browser, server, { width: 1400, height: 900 });
  });
  afterAll(async () => {
    await server?.stop();
  });

  it('follows a pull request: its checks show, and once merged the card is archived', async () => {
    await eventually(() => storedCard(server, merged.id)?.prChecks).toBe('passing');
    await page.screenshot({ path: join(screenshotFolder, 'desktop-pr-checks.png') });
    // At the window's default size the four lanes fit without a sideways scroll.
    const overflow = await page.evaluate(() => {
      const lanes = document.querySelector('.board-lanes')!;
      return lanes.scrollWidth - lanes.clientWidth;
    });
    expect(overflow).toBe(0);
    writeFileSync(join(toolFolder(server), 'gh-pr-view.stdout'), JSON.stringify({ state: 'MERGED', statusCheckRollup: [] }));
    // A new window polls at once.
    await page.reload();
    await eventually(() => storedCard(server, merged.id)?.archived).toBe(true);
    expect(storedCard(server, merged.id)?.prState).toBe('merged');
  });

  it('shows in Settings the version `zarn --version` prints', async () => {
    const version = execFileSync(zarnBinary, ['--version'], { encoding: 'utf8' }).trim().replace(/^zarn /, '');
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    await page.getByRole('button', { name: 'Settings' }).click();
    await expect.poll(() => page.getByText(`Zarn v${version}`).isVisible(), { timeout: 10_000 }).toBe(true);
    await page.screenshot({ path: join(screenshotFolder, 'desktop-settings-version.png') });
    await page.keyboard.press('Escape');
  });
});

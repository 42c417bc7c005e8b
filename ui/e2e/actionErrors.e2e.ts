// Errors of the actions the board and the terminal view share (Run again, Open shell) stand above
// whichever of the two views is shown, in the core's own words.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProject, eventually, installFakeAgent, openBoardPage, seedBoard, startBoardServer, storedCard } from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let page: Page;
let cardId: string;

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  const project = createProject(server);
  installFakeAgent(server);
  cardId = seedBoard(server, [{ path: project.path, cards: [{ title: 'Lost its folder' }] }]).cardIds[0]![0]!;
  page = await openBoardPage(browser, server);
  // The folder goes away while the board is open: every action on the card now fails in the core.
  rmSync(project.path, { recursive: true, force: true });
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const boardError = () => page.locator('.board-notices [role="alert"]');
const terminalError = () => page.locator('.terminal-notices [role="alert"]');

describe('errors of the shared card actions', () => {
  it('keeps a failed Run again in sight when the terminal view is shown', async () => {
    const tile = page.locator(`#zarn-card-${cardId}`);
    await tile.getByRole('button', { name: 'Run again' }).click();
    await eventually(() => boardError().count()).toBe(1);
    const message = (await boardError().textContent()) ?? '';
    expect(message).toContain('calculator');

    const size = (await tile.boundingBox())!;
    await tile.click({ position: { x: size.width - 8, y: size.height - 8 } });
    await page.getByRole('tab', { name: 'Terminal' }).click();
    await eventually(() => page.locator('.terminal-title').textContent()).toBe('Lost its folder');
    await eventually(() => terminalError().textContent()).toBe(message);
    await expect(terminalError().isVisible()).resolves.toBe(true);
    expect(storedCard(server, cardId)?.columnId).toBe('tasks');
  });

  it('shows a failed Open shell of the terminal view above the terminal', async () => {
    await page.locator('.terminal-panel').getByRole('button', { name: 'Open shell' }).click();
    await eventually(() => terminalError().count()).toBe(1);
    const message = (await terminalError().textContent()) ?? '';
    expect(message).toContain('calculator');
    const box = await terminalError().boundingBox();
    const terminalBox = await page.locator('.terminal-frame').boundingBox();
    expect(box!.y + box!.height).toBeLessThanOrEqual(terminalBox!.y);
    await page.screenshot({ path: join(screenshotFolder, 'terminal-action-error.png') });

    // Back on the board the same message stands above the lanes.
    await page.getByRole('tab', { name: 'Board' }).click();
    await eventually(() => boardError().textContent()).toBe(message);
  });
});

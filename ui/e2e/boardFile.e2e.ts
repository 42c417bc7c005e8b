// The board file in a browser: whatever stands where the board should be read from, the page
// says so and nothing the person does afterwards writes over it; a save that fails is shown on
// the page until a later one succeeds.
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProject, eventually, openBoardPage, seedBoard, startBoardServer, storedBoard } from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  mkdirSync(screenshotFolder, { recursive: true });
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

// Every file under `path` (or `path` itself) with its contents, to show that nothing changed.
function snapshot(path: string): Record<string, string> {
  if (!existsSync(path)) return {};
  if (!statSync(path).isDirectory()) return { [path]: readFileSync(path, 'utf8') };
  const entries: Record<string, string> = { [path]: '(folder)' };
  for (const name of readdirSync(path).sort()) Object.assign(entries, snapshot(join(path, name)));
  return entries;
}

async function addCard(page: Page, title: string): Promise<void> {
  await page.getByRole('button', { name: 'New task' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New Card' });
  await dialog.getByLabel('Title').fill(title);
  await dialog.getByRole('button', { name: 'Create' }).click();
  await eventually(() => page.getByRole('region', { name: 'Tasks' }).getByText(title).isVisible()).toBe(true);
}

describe('a board file that cannot be read', () => {
  const cases: { what: string; make: (data: string) => void; message: (data: string) => string }[] = [
    {
      what: 'a folder where the board file should be',
      make: (data) => {
        mkdirSync(join(data, 'zarn-board.json'), { recursive: true });
        writeFileSync(join(data, 'zarn-board.json', 'cards.txt'), 'my cards');
      },
      message: (data) => `The store file ${join(data, 'zarn-board.json')} is a folder, not a file`,
    },
    {
      what: 'a board file cut short',
      make: (data) => {
        mkdirSync(data, { recursive: true });
        writeFileSync(join(data, 'zarn-board.json'), '{"zarn-board": "{\\"state\\": {\\"projects\\": [');
      },
      message: (data) => `The store file ${join(data, 'zarn-board.json')} does not hold a JSON object`,
    },
    {
      // Parsed as it stands, this took the core's stack past its end at every start.
      what: 'a board file nested 100,000 levels deep',
      make: (data) => {
        mkdirSync(data, { recursive: true });
        writeFileSync(join(data, 'zarn-board.json'), '['.repeat(100_000));
      },
      message: (data) => `The store file ${join(data, 'zarn-board.json')} is nested more than 128 levels deep`,
    },
    {
      what: 'a data folder that cannot be created',
      make: (data) => writeFileSync(data, 'a file, not the data folder'),
      message: (data) => `Cannot create the data folder ${data}: `,
    },
  ];

  it.each(cases)('shows $what on the page and leaves it untouched', async ({ what, make, message }) => {
    const data = server.dataDirectory;
    rmSync(data, { recursive: true, force: true });
    make(data);
    const before = snapshot(data);

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(server.address);
    const notice = page.locator('.storage-notice');
    await eventually(() => notice.isVisible()).toBe(true);
    expect(await notice.getAttribute('role')).toBe('alert');
    const text = (await notice.textContent()) ?? '';
    expect(text).toContain('The board could not be read. Nothing will be saved until Zarn is restarted.');
    expect(text).toContain(message(data));
    expect(await page.getByRole('dialog', { name: 'Welcome to Zarn' }).count()).toBe(0);
    await page.screenshot({ path: join(screenshotFolder, `board-unreadable-${cases.findIndex((c) => c.what === what)}.png`) });

    // Work done on the page afterwards stays in the page.
    await addCard(page, 'Typed after the failed read');
    await page.waitForTimeout(1500);
    expect(snapshot(data)).toEqual(before);
    await page.close();
  });
});

describe('a board file that cannot be written', () => {
  it('shows the failed save until the next save reaches the disk', async () => {
    const data = server.dataDirectory;
    rmSync(data, { recursive: true, force: true });
    const project = createProject(server);
    seedBoard(server, [{ path: project.path, cards: [{ title: 'Already on the board' }] }]);
    const page = await openBoardPage(browser, server);
    const notice = page.locator('.storage-notice');
    expect(await notice.count()).toBe(0);

    // The data folder is taken away: the next save has nowhere to go.
    renameSync(data, `${data}.away`);
    writeFileSync(data, 'in the way');
    await addCard(page, 'Added while the disk refuses');
    await eventually(() => notice.textContent()).toContain(
      'The board could not be saved. Your latest changes are only in this window.',
    );
    expect(await notice.textContent()).toContain(`Failed to save ${join(data, 'zarn-board.json')}: Not a directory`);
    await page.screenshot({ path: join(screenshotFolder, 'board-save-failed.png') });

    rmSync(data);
    renameSync(`${data}.away`, data);
    await addCard(page, 'Added once the disk is back');
    await eventually(() => notice.count()).toBe(0);
    const titles = storedBoard(server).projects.flatMap((p) => p.cards.map((card) => card.title));
    expect(titles).toEqual(['Already on the board', 'Added while the disk refuses', 'Added once the disk is back']);
    await page.close();
  });
});

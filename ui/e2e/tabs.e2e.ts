// One board in two tabs of one `zarn serve`: what one tab does shows in the other within a second,
// and changes made in both at the same moment are all kept, in both tabs and in the board file; a
// run started in one tab runs in both and ends once.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createProject, eventually, installFakeAgent, openBoardPage, seedBoard, startBoardServer, storedBoard } from './project';
import { launchBrowser, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let first: Page;
let second: Page;
const ids: string[] = [];

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  const project = createProject(server);
  installFakeAgent(server);
  const seeded = seedBoard(server, [
    {
      path: project.path,
      cards: [
        { title: 'Edited in the first tab' },
        { title: 'Edited in the second tab' },
        { title: 'Run from the first tab', description: 'echo ran in the first tab; sleep 3; echo x >> ran.txt; echo finished' },
      ],
    },
  ]);
  ids.push(...seeded.cardIds[0]!);
  first = await openBoardPage(browser, server);
  second = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const tileTitles = (page: Page) =>
  page.locator('[id^="zarn-card-"] .tile-title').evaluateAll((titles) => titles.map((title) => title.textContent).sort());
const storedTitles = () => (storedBoard(server).projects[0]?.cards ?? []).map((card) => card.title).sort();

// Opens the card's edit dialog and types a new title, leaving the dialog open.
async function retitle(page: Page, cardId: string, title: string) {
  await page.locator(`#zarn-card-${cardId} .tile-title`).click();
  const dialog = page.getByRole('dialog', { name: 'Edit Card' });
  await eventually(() => dialog.isVisible()).toBe(true);
  await dialog.getByLabel('Title').fill(title);
  return dialog.getByRole('button', { name: 'Save', exact: true });
}

describe('one board in two tabs', () => {
  it('shows a card created in one tab in the other within a second', async () => {
    await first.keyboard.press('Control+Alt+N');
    const dialog = first.getByRole('dialog', { name: 'New Card' });
    await eventually(() => dialog.isVisible()).toBe(true);
    await dialog.getByLabel('Title').fill('Written in the first tab');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await eventually(() => dialog.isVisible()).toBe(false);
    await eventually(() => tileTitles(first)).toContain('Written in the first tab');

    await eventually(() => tileTitles(second), 1000).toContain('Written in the first tab');
    await eventually(() => storedTitles()).toContain('Written in the first tab');
  });

  it('keeps the edits of both tabs saved at the same moment', async () => {
    const saveFirst = await retitle(first, ids[0]!, 'Renamed in the first tab');
    const saveSecond = await retitle(second, ids[1]!, 'Renamed in the second tab');
    await Promise.all([saveFirst.click(), saveSecond.click()]);

    const expected = ['Renamed in the first tab', 'Renamed in the second tab', 'Run from the first tab', 'Written in the first tab'];
    for (const page of [first, second]) await eventually(() => tileTitles(page)).toEqual(expected);
    await eventually(() => storedTitles()).toEqual(expected);

    // A tab opened now reads the same board, and the others stay as they are.
    const third = await openBoardPage(browser, server);
    await eventually(() => tileTitles(third)).toEqual(expected);
    await third.close();
    await new Promise((done) => setTimeout(done, 500));
    expect(await tileTitles(first)).toEqual(expected);
    expect(storedTitles()).toEqual(expected);
  });

  it('shows a run started in one tab as running in the other, and its end in both', async () => {
    const run = `#zarn-card-${ids[2]}`;
    await first.locator(run).getByRole('button', { name: 'Start agent', exact: true }).click();
    await eventually(() => second.locator(run).getByRole('button', { name: 'Stop Agent', exact: true }).count(), 1000).toBe(1);
    await eventually(() => second.locator(run).locator('.tile-output').textContent()).toContain('ran in the first tab');

    const review = (page: Page) => page.getByRole('region', { name: 'In Review' }).locator(run);
    for (const page of [first, second]) await eventually(() => review(page).count(), 30_000).toBe(1);
    await eventually(() => storedBoard(server).projects[0]?.cards.find((card) => card.id === ids[2])?.agentLog ?? '').toContain(
      'finished',
    );
  });
});

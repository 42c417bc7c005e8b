// The fields of Settings that refuse what cannot work, in a browser: a Default Branch git would not
// take or the repository does not have, a relative Project Path, a parallel limit typed freely;
// dialogs that lie over the whole header of a browser tab; and a card returned to a Custom project
// agent in its Edit dialog.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createProject, eventually, openBoardPage, seedBoard, startBoardServer, storedBoard, type TestProject } from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;
let cardId: string;

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  mkdirSync(screenshotFolder, { recursive: true });
  project = createProject(server);
  project.git('branch', 'release/2.0');
  // The project runs the custom command; the card was set to Claude Code on its own.
  const seeded = seedBoard(server, [{ path: project.path, cards: [{ title: 'Tidy the parser', agentId: 'claude' }] }]);
  cardId = seeded.cardIds[0]![0]!;
  // Low enough that a tall dialog reaches up into the header's band.
  page = await openBoardPage(browser, server, { width: 1280, height: 600 });
});

// A step that failed with its dialog open leaves the next one the board.
afterEach(async () => {
  for (let tries = 0; tries < 3 && (await page.getByRole('dialog').count()) > 0; tries += 1) await page.keyboard.press('Escape');
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

function storedSettings() {
  return storedBoard(server).projects[0]!.settings;
}

async function openSettings(): Promise<Locator> {
  await page.getByRole('button', { name: 'Settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await eventually(() => settings.isVisible()).toBe(true);
  return settings;
}

async function closeDialog(dialog: Locator): Promise<void> {
  await page.keyboard.press('Escape');
  await eventually(() => dialog.isVisible()).toBe(false);
}

// Whether the point just inside the dialog's top edge, in its middle, belongs to the dialog.
async function ownsItsTopEdge(dialog: Locator): Promise<boolean> {
  return dialog.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + 6);
    return hit !== null && element.contains(hit);
  });
}

describe('dialogs in a browser tab', () => {
  const dialogs: { name: string; open: () => Promise<void> }[] = [
    { name: 'Settings', open: () => page.getByRole('button', { name: 'Settings' }).click() },
    { name: 'New Card', open: () => page.getByRole('button', { name: 'New task' }).first().click() },
  ];

  it.each(dialogs)('lays $name over the whole header', async ({ name, open }) => {
    await open();
    const dialog = page.getByRole('dialog', { name });
    await eventually(() => dialog.isVisible()).toBe(true);
    const top = await dialog.evaluate((element) => element.getBoundingClientRect().top);
    const headerBottom = await page.locator('.app-header').evaluate((element) => element.getBoundingClientRect().bottom);
    expect(top).toBeLessThan(headerBottom);
    await page.screenshot({ path: join(screenshotFolder, `dialog-over-header-${name.replace(' ', '-').toLowerCase()}.png`) });
    expect(await ownsItsTopEdge(dialog)).toBe(true);
    // A click on that edge reaches the dialog, not the header's drag area.
    await dialog.evaluate((element) => {
      const record = window as unknown as { clickedInside?: boolean };
      document.addEventListener('click', (event) => (record.clickedInside = element.contains(event.target as Node)), {
        once: true,
        capture: true,
      });
    });
    const [x, y] = await dialog.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return [box.left + box.width / 2, box.top + 6];
    });
    await page.mouse.click(x!, y!);
    await eventually(() => page.evaluate(() => (window as unknown as { clickedInside?: boolean }).clickedInside)).toBe(true);
    await closeDialog(dialog);
  });
});

describe('the Default Branch', () => {
  const rules = 'is not a valid branch name: git allows no spaces, ~ ^ : ? * [ \\ or ".." in one, nor a "-" first.';
  // The branch typed, and the message shown under the field ('' for none).
  const cases = (path: string): [string, string][] => [
    ['my branch', `"my branch" ${rules}`],
    ['-main', `"-main" ${rules}`],
    ['develop', `There is no branch "develop" in ${path}.`],
    ['release/2.0', ''],
    ['main', ''],
  ];

  it('is checked as git takes it, in the project repository, when the field is left', async () => {
    const settings = await openSettings();
    await eventually(() => settings.getByText('Valid folder · Git detected').isVisible()).toBe(true);
    const field = settings.getByLabel('Default Branch');
    const errors = settings.locator('.field', { has: page.locator('#default-branch') }).locator('.error-text');
    for (const [branch, message] of cases(project.path)) {
      await field.fill(branch);
      await field.press('Tab');
      if (message === '') await eventually(() => errors.count()).toBe(0);
      else await eventually(() => errors.textContent()).toBe(message);
      if (branch === 'my branch') await page.screenshot({ path: join(screenshotFolder, 'settings-default-branch-refused.png') });
    }
    await eventually(() => storedSettings().defaultBranch).toBe('main');
    await closeDialog(settings);
  });
});

describe('the parallel limit', () => {
  it('takes free typing and clamps when the field is left', async () => {
    const settings = await openSettings();
    const field = settings.getByLabel('Parallel zarns');
    expect(await field.inputValue()).toBe('5');
    await field.click();
    await field.press('End');
    await field.press('Backspace');
    expect(await field.inputValue()).toBe('');
    await field.pressSequentially('3');
    expect(await field.inputValue()).toBe('3');
    await field.press('Tab');
    await eventually(() => storedSettings().maxParallelAgents).toBe(3);

    await field.fill('12');
    expect(await field.inputValue()).toBe('12');
    await field.press('Enter');
    await eventually(() => field.inputValue()).toBe('5');
    await eventually(() => storedSettings().maxParallelAgents).toBe(5);
    await closeDialog(settings);
  });
});

describe('a card back to a Custom project agent', () => {
  it('is offered Custom in its Edit dialog, and choosing it removes the override', async () => {
    await page.locator(`#zarn-card-${cardId}`).getByRole('button', { name: 'Tidy the parser', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Card' });
    await eventually(() => dialog.isVisible()).toBe(true);
    const custom = dialog.getByRole('group', { name: 'Agent' }).getByRole('button', { name: 'Custom' });
    expect(await custom.getAttribute('aria-pressed')).toBe('false');
    await custom.click();
    await eventually(() => dialog.getByText('Using project default (Custom)').isVisible()).toBe(true);
    await page.screenshot({ path: join(screenshotFolder, 'card-dialog-custom-default.png') });
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await eventually(() => dialog.isVisible()).toBe(false);
    await eventually(() => storedBoard(server).projects[0]!.cards[0]).not.toHaveProperty('agentId');
  });
});

describe('the Project Path', () => {
  it('refuses a relative path and stores nothing as valid', async () => {
    const settings = await openSettings();
    const field = settings.getByLabel('Project Path');
    await field.fill('repos/app');
    await field.press('Tab');
    await eventually(() => settings.getByText("Use the folder's full path, not repos/app").isVisible()).toBe(true);
    expect(await settings.getByText(/^Valid folder/).count()).toBe(0);
    await eventually(() => storedSettings().usesGit).toBe(false);
    await page.screenshot({ path: join(screenshotFolder, 'settings-relative-path.png') });
    await closeDialog(settings);
  });
});

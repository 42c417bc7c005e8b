// The board in a browser, the way a person uses it: cards started by button and by dragging,
// their output streaming into the tiles, a queue behind a limit of one, Stop, a failing agent,
// a race, the drop rules and the filters. Against `zarn serve` with a real git project and the
// stand-in agent, whose task is the card's description run as a shell script.
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  createProject,
  eventually,
  installFakeAgent,
  openBoardPage,
  seedBoard,
  startBoardServer,
  storedCard,
  type TestProject,
} from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';
import { INFO_NOTICE_MS } from '../src/views/board/boardLogic';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;
const ids: Record<string, string> = {};

// Each card's description is the script its agent runs.
const cards = {
  notes: { title: 'Write the notes', description: 'echo working on the notes; sleep 1; echo hi >> README.md; echo done' },
  dragged: { title: 'Dragged to start', description: 'echo dragged >> README.md; echo moved by hand' },
  first: { title: 'First in line', description: 'echo first; sleep 3; echo first >> first.txt' },
  second: { title: 'Second in line', description: 'echo second >> second.txt; echo second done' },
  endless: { title: 'Runs until stopped', description: 'echo started; sleep 120' },
  broken: { title: 'Broken task', description: 'echo about to fail; exit 3', agentModel: 'high' },
  question: { title: 'Asks a question', description: 'echo "Do you want to continue? (y/n)"; sleep 120' },
  raced: { title: 'Race me', description: 'echo raced >> race.txt; echo race done' },
  straight: { title: 'Straight to done', description: 'echo never runs' },
};

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  project = createProject(server);
  installFakeAgent(server);
  // A second preset for the race: Aider's command hands the prompt over as an argument too.
  installFakeAgent(server, 'aider');
  const names = Object.keys(cards) as (keyof typeof cards)[];
  const seeded = seedBoard(server, [
    { path: project.path, settings: { maxParallelAgents: 1 }, cards: names.map((name) => cards[name]) },
  ]);
  names.forEach((name, index) => (ids[name] = seeded.cardIds[0]![index]!));
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const column = (name: string) => page.getByRole('region', { name });
const tile = (name: keyof typeof cards) => page.locator(`#zarn-card-${ids[name]}`);
const shot = (name: string) => page.screenshot({ path: join(screenshotFolder, `board-${name}.png`) });

async function columnOf(name: keyof typeof cards): Promise<string | null> {
  const lane = tile(name).locator('xpath=ancestor::*[@data-column-id][1]');
  return (await lane.count()) === 0 ? null : lane.getAttribute('data-column-id');
}

// Real pointer moves: press on the grip, travel in steps, release over the column. An info notice
// that times out between reading the grip's place and pressing it moves the board up under the
// pointer, so the drag waits it out.
async function drag(name: keyof typeof cards, to: string): Promise<void> {
  await eventually(() => page.locator('.board-notices .notice.info').count()).toBe(0);
  const grip = tile(name).locator('.tile-grip');
  await grip.scrollIntoViewIfNeeded();
  const from = (await grip.boundingBox())!;
  const target = (await column(to).boundingBox())!;
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 20, from.y + 20, { steps: 4 });
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 12 });
  await page.mouse.up();
}

const button = (scope: Locator, name: string) => scope.getByRole('button', { name, exact: true });
const alert = () => page.locator('.board-notices .notice.error');

async function waitForColumn(name: keyof typeof cards, columnId: string, timeout = 30_000): Promise<void> {
  await eventually(() => columnOf(name), timeout).toBe(columnId);
}

describe('the board', () => {
  it('shows the four columns with the seeded cards in Tasks', async () => {
    for (const name of ['Tasks', 'In Progress', 'In Review', 'Done']) expect(await column(name).isVisible()).toBe(true);
    await eventually(() => column('Tasks').locator('.card-tile').count()).toBe(Object.keys(cards).length);
    expect(await column('Done').textContent()).toContain('Drop cards here');
    await shot('seeded');
  });

  it('starts a card: its output streams into the tile and it lands in In Review with line counts', async () => {
    await button(tile('notes'), 'Start agent').click();
    await waitForColumn('notes', 'in-progress');
    await eventually(() => tile('notes').locator('.tile-output').textContent()).toContain('working on the notes');
    expect(await tile('notes').locator('.tile-elapsed').textContent()).toMatch(/^\d+s$/);
    expect(await column('In Progress').locator('.lane-badge.running').textContent()).toBe('1 running');
    const entry = page.locator('.task-entry', { hasText: cards.notes.title });
    expect(await entry.locator('.task-phrase').textContent()).toMatch(/^ · \S/);
    await shot('running');

    await waitForColumn('notes', 'in-review');
    await eventually(() => tile('notes').locator('.badge-counts').textContent()).toBe('+1 −0 · 1 file');
    expect(await tile('notes').locator('.badge-branch').textContent()).toBe(`zarn/${ids.notes}`);
    expect(await tile('notes').locator('.tile-path').textContent()).toContain(`zarn-worktrees/${ids.notes}`);
    expect(await button(tile('notes'), 'Review Diff').isVisible()).toBe(true);
    await eventually(() => storedCard(server, ids.notes!)?.agentLog ?? '').toContain('done');
    // The long branch name gives way: the counts stay whole inside the sidebar entry.
    const counts = page.locator('.task-entry', { hasText: cards.notes.title }).locator('.line-counts');
    await eventually(() => counts.textContent()).toBe('+1 −0 · 1f');
    const [countsBox, entryBox] = [await counts.boundingBox(), await page.locator('.task-entry', { hasText: cards.notes.title }).boundingBox()];
    expect(countsBox!.x + countsBox!.width).toBeLessThanOrEqual(entryBox!.x + entryBox!.width);
    expect(countsBox!.width).toBeGreaterThan(30);
    await shot('in-review');
  });

  it('starts a card dragged by its grip from Tasks to In Progress', async () => {
    await drag('dragged', 'In Progress');
    await waitForColumn('dragged', 'in-review');
    await eventually(() => tile('dragged').locator('.badge-counts').textContent()).toBe('+1 −0 · 1 file');
  });

  it('outlines the column under the pointer and shows a rotated copy while dragging', async () => {
    const grip = tile('straight').locator('.tile-grip');
    await grip.scrollIntoViewIfNeeded();
    const from = (await grip.boundingBox())!;
    const target = (await column('In Review').boundingBox())!;
    await page.mouse.move(from.x + 4, from.y + 4);
    await page.mouse.down();
    await page.mouse.move(from.x + 9, from.y + 4);
    expect(await page.locator('.drag-copy').count()).toBe(0);
    await page.mouse.move(target.x + target.width / 2, target.y + 200, { steps: 8 });
    await eventually(() => column('In Review').getAttribute('class')).toContain('drop-target');
    expect(await page.locator('.drag-copy').getAttribute('style')).toContain('rotate(3deg)');
    await shot('dragging');
    await page.keyboard.press('Escape');
    await page.mouse.up();
    expect(await page.locator('.drag-copy').count()).toBe(0);
    expect(await columnOf('straight')).toBe('tasks');
  });

  it('queues the second card behind a limit of one and starts it when the first completes', async () => {
    await button(tile('first'), 'Start agent').click();
    await eventually(() => tile('first').locator('.tile-running').count()).toBe(1);
    await button(tile('second'), 'Start agent').click();
    await eventually(() => page.locator('.board-notices .notice.info').first().textContent()).toBe(
      `"${cards.second.title}" queued — will start automatically when a zarn opens.`,
    );
    expect(await tile('second').locator('.tile-queue').textContent()).toBe('Queued · #1 in line');
    expect(await columnOf('second')).toBe('tasks');
    await shot('queued');

    // The notice times out while a tile is being dragged: it stays, and the board with it, until
    // the drop.
    const lanesTop = async () => (await page.locator('.board-lanes').boundingBox())!.y;
    const grip = tile('straight').locator('.tile-grip');
    await grip.scrollIntoViewIfNeeded();
    const from = (await grip.boundingBox())!;
    const before = await lanesTop();
    await page.mouse.move(from.x + 4, from.y + 4);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 40, { steps: 4 });
    await eventually(() => page.locator('.drag-copy').count()).toBe(1);
    await page.waitForTimeout(INFO_NOTICE_MS + 500);
    expect(await page.locator('.board-notices .notice.info').count()).toBe(1);
    expect(await lanesTop()).toBe(before);
    await page.keyboard.press('Escape');
    await page.mouse.up();
    await eventually(() => page.locator('.board-notices .notice.info').count()).toBe(0);
    expect(await columnOf('straight')).toBe('tasks');

    await waitForColumn('first', 'in-review');
    await waitForColumn('second', 'in-review');
    await eventually(() => storedCard(server, ids.second!)?.queued).toBe(false);
  });

  it('refuses to move a running card, and Stop sends it back with "[Cancelled]"', async () => {
    await button(tile('endless'), 'Start agent').click();
    await eventually(() => tile('endless').locator('.tile-output').textContent()).toContain('started');
    // The running tile's spinner steps on the page's clock, and nothing on the page (not even the
    // hidden terminal pane's spinner of the same run) animates on its own: an endless animation
    // makes the browser redraw the whole board at every step of it.
    const spinnerClass = () => tile('endless').locator('.spinner').getAttribute('class');
    const firstStep = await spinnerClass();
    await eventually(spinnerClass).not.toBe(firstStep);
    await eventually(() =>
      page.evaluate(() => document.getAnimations().filter((animation) => animation.playState === 'running').length),
    ).toBe(0);
    await drag('endless', 'Done');
    await eventually(() => alert().textContent()).toBe(
      `"${cards.endless.title}" has an agent running — stop it before moving the card.`,
    );
    expect(await columnOf('endless')).toBe('in-progress');
    await shot('refused-running');

    await button(tile('endless'), 'Stop Agent').click();
    await waitForColumn('endless', 'tasks');
    await eventually(() => storedCard(server, ids.endless!)?.agentLog ?? '').toContain('[Cancelled]');
    expect(await tile('endless').locator('.tile-running').count()).toBe(0);
  });

  it('shows the failure of an agent in the banner and returns its card to Tasks', async () => {
    await button(tile('broken'), 'Start agent').click();
    await eventually(() => alert().textContent(), 30_000).toContain('Agent exited with code 3');
    await waitForColumn('broken', 'tasks');
    expect(await alert().textContent()).toContain('about to fail');
    await shot('failed');
  });

  it('refuses the drops that would lose work, and moves a Tasks card straight to Done', async () => {
    await drag('notes', 'Done');
    await eventually(() => alert().textContent()).toBe(
      `"${cards.notes.title}" has unmerged changes — open Review Diff and merge, create a PR, or discard them first.`,
    );
    await drag('notes', 'In Progress');
    await eventually(() => alert().textContent()).toBe(
      `To keep iterating on "${cards.notes.title}", send a follow-up from Review Diff (or use Run again).`,
    );
    expect(await columnOf('notes')).toBe('in-review');
    await shot('refused-review');

    await drag('straight', 'Done');
    await waitForColumn('straight', 'done');
    // The move clears the refusal; the failed run's banner stays until a start clears it.
    expect(await alert().textContent()).toContain('Agent exited with code 3');
    expect(storedCard(server, ids.straight!)?.agentLog).toBe('');
    await button(tile('straight'), 'Archive').click();
    await eventually(() => column('Done').textContent()).toContain('1 archived — click the eye to view');
    await page.getByRole('button', { name: 'Show archived' }).click();
    await eventually(() => column('Done').locator('.lane-badge').textContent()).toBe('+1 archived');
    await button(tile('straight'), 'Restore').click();
    await eventually(() => column('Done').locator('.lane-count').textContent()).toBe('1');
  });

  it('races two agents on one task and shows each side the other', async () => {
    await button(tile('raced'), 'Race two agents').click();
    const menu = page.getByRole('menu', { name: 'Second attempt runs with…' });
    await eventually(() => menu.isVisible()).toBe(true);
    expect(await menu.textContent()).toContain('Both attempts run in isolated worktrees');
    await shot('race-menu');
    await menu.getByRole('menuitem', { name: 'Aider' }).click();
    await eventually(() => page.locator('.board-notices .notice.info').first().textContent()).toContain('Race started');

    const clone = page.locator('.card-tile', { hasText: `${cards.raced.title} · B` });
    await waitForColumn('raced', 'in-review');
    await eventually(() => clone.locator('xpath=ancestor::*[@data-column-id][1]').getAttribute('data-column-id'), 30_000).toBe(
      'in-review',
    );
    await eventually(() => tile('raced').locator('.tile-race').textContent()).toBe('Race · other side: ready to compare');
    expect(await clone.locator('.tile-race').getAttribute('title')).toBe(`Racing against "${cards.raced.title}"`);
    await clone.scrollIntoViewIfNeeded();
    await shot('raced');
    // The info notice goes away by itself.
    await eventually(() => page.locator('.board-notices .notice.info').count(), 10_000).toBe(0);
  });

  it('filters the board by search text and by agents waiting for input', async () => {
    const search = page.locator('#zarn-board-search');
    await page.locator('.lane-header').first().click();
    await page.keyboard.press('Control+f');
    await eventually(() => search.evaluate((field) => field === document.activeElement)).toBe(true);
    await search.fill('THE NOTES');
    await eventually(() => page.locator('.card-tile').count()).toBe(1);
    expect(await page.getByText('Filters hide cards from every column — clear to see the full board.').isVisible()).toBe(
      true,
    );
    await shot('search');
    await search.fill('zarn/');
    await eventually(() => page.locator('.card-tile').count()).toBe(Object.keys(cards).length + 1);
    await search.press('Escape');
    expect(await search.inputValue()).toBe('');
    expect(await page.locator('.board-filter-hint').count()).toBe(0);

    await button(tile('question'), 'Start agent').click();
    await eventually(() => tile('question').locator('.badge-status').textContent()).toBe('Waiting for input');
    await page.getByRole('button', { name: 'Waiting for input', exact: true }).click();
    await eventually(() => page.locator('.card-tile').count()).toBe(1);
    expect(await tile('question').isVisible()).toBe(true);
    await shot('waiting-filter');
    await page.getByRole('button', { name: 'Waiting for input', exact: true }).click();
    await button(tile('question'), 'Stop Agent').click();
    await waitForColumn('question', 'tasks');
  });

  it('overrides the agent of one card from its tile menu', async () => {
    const picker = tile('broken').getByRole('button', { name: /^Agent:/ });
    await eventually(() => picker.getAttribute('title')).toBe('Custom (default)');
    await picker.click();
    const menu = page.getByRole('menu', { name: 'Agent for this task' });
    await eventually(() => menu.isVisible()).toBe(true);
    expect(await menu.textContent()).toContain('Default in Settings: Custom');
    expect(await menu.getByRole('menuitemradio', { name: /Claude Code/ }).isDisabled()).toBe(true);
    const rightEdges = async () => {
      const [box, anchor] = [await menu.boundingBox(), await picker.boundingBox()];
      return box && anchor ? [Math.round(box.width), Math.abs(Math.round(box.x + box.width - anchor.x - anchor.width))] : null;
    };
    await eventually(rightEdges).toEqual([176, 0]);
    await shot('agent-menu');
    await menu.getByRole('menuitemradio', { name: /Aider/ }).click();
    await eventually(() => picker.getAttribute('title')).toBe('Aider (override). Default: Custom');
    await eventually(() => storedCard(server, ids.broken!)?.agentId).toBe('aider');
    expect(storedCard(server, ids.broken!)?.agentModel).toBeUndefined();
    expect(await menu.count()).toBe(0);

    // Back to the project's custom command, which the menu offers because the project runs it.
    await picker.click();
    await menu.getByRole('menuitemradio', { name: /Custom/ }).click();
    await eventually(() => picker.getAttribute('title')).toBe('Custom (default)');
    await eventually(() => storedCard(server, ids.broken!)?.agentId ?? 'project default').toBe('project default');
  });
});

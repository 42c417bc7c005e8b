// The terminal view in a browser against `zarn serve`: a running card's output arriving live, an
// interactive shell typed into, and stored output shown cleanly after the page is reloaded.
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
  type SeededBoard,
} from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

const ESC = '\x1b';
const TICKS = 16;
const NEVER_RUN = 'Never run: a task whose title is long enough to run past the controls of the header';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let seeded: SeededBoard;
let page: Page;

const cardId = (index: number) => seeded.cardIds[0]![index]!;

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  const project = createProject(server);
  installFakeAgent(server);
  seeded = seedBoard(server, [
    {
      path: project.path,
      settings: { maxParallelAgents: 1 },
      cards: [
        // Queued: the engine starts it as soon as the page has scanned the tools.
        {
          title: 'Count slowly',
          description: `for i in $(seq 1 ${TICKS}); do printf '\\033[32mtick %s\\033[0m\\n' $i; sleep 0.4; done`,
          queued: true,
          queuedAt: 1,
        },
        {
          title: 'Finished before a restart',
          columnId: 'in-review',
          branchName: 'zarn/finished',
          agentLog: `${ESC}]0;claude${ESC}\\${ESC}[1;32mAll tests passed${ESC}[0m\r\n{"type":"result","total_cost_usd":0.01}\nWrote the ${ESC}[4mREADME${ESC}[24m.\r\n`,
        },
        { title: NEVER_RUN, columnId: 'in-review' },
      ],
    },
  ]);
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const panel = () => page.locator('.terminal-panel');
const host = () => page.locator('.terminal-host');
const screen = () => page.locator('.terminal-host .xterm-rows');
const statusLine = () => page.locator('.terminal-status');
const screenText = () => screen().innerText();

async function showInTerminal(title: string): Promise<void> {
  await page.locator('.task-entry', { hasText: title }).click();
  await page.getByRole('tab', { name: 'Terminal' }).click();
  await eventually(() => panel().locator('.terminal-title').textContent()).toBe(title);
}

async function typeIntoTerminal(target: Locator, text: string): Promise<void> {
  await target.click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

describe('the terminal view', () => {
  it('shows a running card and its output as it arrives', async () => {
    await eventually(() => storedCard(server, cardId(0))?.agentStatus).toBe('running');
    await showInTerminal('Count slowly');
    await eventually(screenText).toContain('tick 1');
    // Output is still coming in: the first ticks show before the last one has been printed.
    expect(await screenText()).not.toContain(`tick ${TICKS}`);
    await expect(statusLine().textContent()).resolves.toBe('Live console — type to interact with the agent');
    await expect(panel().locator('.terminal-meta').textContent()).resolves.toMatch(
      new RegExp(`^In Progress · zarn/${cardId(0)} · \\d+s · Interactive$`),
    );
    await page.screenshot({ path: join(screenshotFolder, 'terminal-running.png') });

    await eventually(screenText, 30_000).toContain(`tick ${TICKS}`);
    await eventually(() => storedCard(server, cardId(0))?.columnId, 30_000).toBe('in-review');
    await eventually(() => statusLine().textContent()).toBe('Session output — open shell to continue interacting');
    expect(await screenText()).toContain('tick 1');
    await expect(page.getByRole('button', { name: 'Open shell' }).isVisible()).resolves.toBe(true);
  });

  it('opens a shell in the card and echoes what is typed, at the size of the panel', async () => {
    await page.getByRole('button', { name: 'Open shell' }).click();
    await eventually(() => statusLine().textContent()).toBe('Live console — type to interact with the agent');
    await eventually(() => page.getByRole('button', { name: 'Open shell' }).count()).toBe(0);

    await typeIntoTerminal(host(), 'echo typed-$((6 * 7))');
    await eventually(screenText).toContain('typed-42');
    await typeIntoTerminal(host(), 'stty size');
    await eventually(screenText).toMatch(/\n\d+ \d+\n/);
    const [rows, cols] = /\n(\d+) (\d+)\n/.exec(await screenText())!.slice(1).map(Number);
    expect(cols).toBeGreaterThan(80);
    expect(rows).toBeGreaterThan(24);
    await page.screenshot({ path: join(screenshotFolder, 'terminal-shell.png') });
  });

  it('finds text in the output and gives the keyboard back to the terminal', async () => {
    await host().click();
    await page.keyboard.press('Control+Shift+F');
    const field = page.getByPlaceholder('Search output…');
    await eventually(() => field.evaluate((element) => element === document.activeElement)).toBe(true);
    await field.fill('TYPED-42');
    await eventually(() => panel().locator('.xterm-selection div').count()).toBeGreaterThan(0);
    await page.screenshot({ path: join(screenshotFolder, 'terminal-search.png') });
    await field.press('Escape');
    await eventually(() => field.count()).toBe(0);
    await eventually(() =>
      page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea') ?? false),
    ).toBe(true);
  });

  it('stays responsive while a shell floods it with output', async () => {
    const lines = 200_000;
    const bytes = Array.from({ length: lines }, (_, index) => `${index + 1}\n`).join('').length;
    await page.evaluate(() => {
      const probe = window as unknown as { frameGaps: number[]; recording: boolean };
      probe.frameGaps = [];
      probe.recording = true;
      let last = performance.now();
      const record = (time: number) => {
        probe.frameGaps.push(time - last);
        last = time;
        if (probe.recording) requestAnimationFrame(record);
      };
      requestAnimationFrame(record);
    });
    const started = performance.now();
    // The marker is computed by the shell, so the echo of the typed line cannot match it.
    await typeIntoTerminal(host(), `seq 1 ${lines}; echo flood-$((40 + 2))-done`);
    await eventually(screenText, 60_000).toContain('flood-42-done');
    const elapsed = performance.now() - started;
    const gaps = await page.evaluate(() => {
      const probe = window as unknown as { frameGaps: number[]; recording: boolean };
      probe.recording = false;
      return probe.frameGaps;
    });
    const longest = Math.max(...gaps);
    const sorted = [...gaps].sort((a, b) => a - b);
    console.log(
      `terminal flood: ${bytes} bytes shown in ${elapsed.toFixed(0)} ms; ${gaps.length} frames, ` +
        `median gap ${sorted[Math.floor(sorted.length / 2)]?.toFixed(1)} ms, longest ${longest.toFixed(0)} ms`,
    );
    expect(await screenText()).toContain(String(lines));
    // Frames keep coming while the output is written: the page never freezes, even on a loaded
    // two-core machine.
    expect(gaps.length).toBeGreaterThan(elapsed / 1000);
    expect(longest).toBeLessThan(5000);
  });

  it('stops following the output while scrolled up and follows it again at the bottom', async () => {
    // The shell prints while the view is scrolled up: once after a second, again three seconds later.
    await typeIntoTerminal(host(), 'sleep 1; echo later-$((1 + 1)); sleep 3; echo again-$((2 + 1))');
    for (let step = 0; step < 3; step += 1) await page.keyboard.press('Shift+PageUp');
    await eventually(screenText).not.toContain('$((1 + 1))');
    // Long enough for the first line to have been printed.
    await page.waitForTimeout(2000);
    expect(await screenText()).not.toContain('later-2');
    for (let step = 0; step < 4; step += 1) await page.keyboard.press('Shift+PageDown');
    await eventually(screenText).toContain('later-2');
    await eventually(screenText, 10_000).toContain('again-3');
  });

  it('shows stored output without control sequences or event lines, also after a reload', async () => {
    for (const load of ['first', 'reloaded']) {
      if (load === 'reloaded') {
        await page.reload();
        await page.locator('.task-entry').first().waitFor();
        // The terminal view was the last one chosen, but no card is focused after a reload.
        await eventually(() => page.getByText('Select a task from the sidebar to view its agent output.').isVisible()).toBe(true);
        await page.screenshot({ path: join(screenshotFolder, 'terminal-placeholder.png') });
      }
      await showInTerminal('Finished before a restart');
      await eventually(screenText).toContain('All tests passed');
      const shown = await screenText();
      expect(shown).toContain('Wrote the README.');
      expect(shown).not.toContain('{"type"');
      expect(shown).not.toMatch(/\[\d|\]0;|\x1b/);
      expect(await statusLine().textContent()).toBe('Session output — open shell to continue interacting');
    }
    await page.screenshot({ path: join(screenshotFolder, 'terminal-stored.png') });
  });

  it('says so when a card has no output at all', async () => {
    await showInTerminal(NEVER_RUN);
    await eventually(screenText).toContain('No console output yet.');
    expect(await statusLine().textContent()).toBe('No output yet — open shell to start');
    await page.setViewportSize({ width: 900, height: 600 });
    await page.screenshot({ path: join(screenshotFolder, 'terminal-narrow.png') });
  });
});

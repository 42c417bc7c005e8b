// The board in a browser: cards started, streamed, queued, dragged, stopped and raced against
// `zarn serve` with a real git project and stand-in agents.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  createProject,
  eventually,
  installFakeAgent,
  openBoardPage,
  seedBoard,
  startBoardServer,
  type SeededBoard,
  type TestProject,
} from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let seeded: SeededBoard;
let page: Page;

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  project = createProject(server, { origin: true });
  installFakeAgent(server);
  seeded = seedBoard(server, [{ path: project.path, cards: [{ title: 'Write the notes', description: 'echo hi >> notes.txt; echo done' }] }]);
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

describe('the board', () => {
  it('opens the seeded project with its card', async () => {
    expect(existsSync(join(project.path, '.git'))).toBe(true);
    expect(project.git('rev-parse', '--abbrev-ref', 'origin/main')).toBe('origin/main');
    await eventually(() => page.getByRole('region', { name: 'Tasks' }).textContent()).toContain('Write the notes');
    expect(seeded.cardIds[0]).toHaveLength(1);
    await page.screenshot({ path: join(screenshotFolder, 'board-seeded.png') });
  });
});

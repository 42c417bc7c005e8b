// Files dragged from the desktop onto the real window under Xvfb: a stand-in file manager (a small
// GTK window offering files as a text/uri-list) is dragged from with the X pointer onto the New
// Card dialog, through the same X drag-and-drop a file manager uses. The files land in the
// dialog's attached list; what is not a regular file is left out with its reason.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { seedBoard } from './project';
import { screenshotFolder, zarnBinary, type Server } from './support';
import { WebDriverSession, childPids, freePort, isRunning, startDriver, waitFor } from './webdriver';

const dragSource = process.env.ZARN_DRAG_SOURCE ?? join(dirname(zarnBinary), 'zarn_drag_source');

let home: string;
let driver: ChildProcess;
let driverBase: string;

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), 'zarn-desktop-drop-'));
  process.env.ZARN_DATA_DIR = join(home, 'data');
  const project = join(home, 'notes');
  mkdirSync(project);
  seedBoard({ home, dataDirectory: join(home, 'data') } as Server, [{ path: project, settings: { usesGit: false } }]);
  const port = await freePort();
  driver = startDriver(port);
  driverBase = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', async () => {
    try {
      return (await fetch(`${driverBase}/status`)).ok ? true : undefined;
    } catch {
      return undefined;
    }
  });
});

afterAll(async () => {
  if (driver && driver.exitCode === null) {
    const exited = new Promise((done) => driver.once('exit', done));
    driver.kill('SIGTERM');
    await exited;
  }
  rmSync(home, { recursive: true, force: true });
});

// Starts the stand-in file manager offering these paths or addresses; resolves once it shows.
async function offerFiles(entries: string[]): Promise<ChildProcess> {
  const source = spawn(dragSource, entries, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise<void>((resolve, reject) => {
    createInterface({ input: source.stdout! }).once('line', () => resolve());
    source.once('exit', (code) => reject(new Error(`the drag source exited with ${code}`)));
  });
  return source;
}

function pointer(...args: string[]): void {
  const done = spawnSync('xdotool', args);
  expect(done.status, done.stderr.toString()).toBe(0);
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Presses on the source and moves, in steps, to the screen point before letting go.
async function dragTo(x: number, y: number): Promise<void> {
  pointer('mousemove', '100', '40');
  await pause(200);
  pointer('mousedown', '1');
  for (let step = 1; step <= 20; step += 1) {
    pointer('mousemove', String(Math.round(100 + ((x - 100) * step) / 20)), String(Math.round(40 + ((y - 40) * step) / 20)));
    await pause(50);
  }
  await pause(300);
  pointer('mouseup', '1');
}

describe('dropping files onto the window', () => {
  it('attaches the dropped files to the card being written and says why others were left out', async () => {
    const files = join(home, 'files');
    mkdirSync(join(files, 'a folder'), { recursive: true });
    const notes = join(files, 'meeting "notes" ü.md');
    const plan = join(files, 'plan.txt');
    writeFileSync(notes, 'notes\n');
    writeFileSync(plan, 'plan\n');

    const session = await WebDriverSession.start(driverBase, zarnBinary, ['--automation']);
    const zarn = await waitFor('the zarn process', () => childPids(driver.pid!)[0]);
    let source: ChildProcess | undefined;
    try {
      await waitFor('the board', async () =>
        (await session.execute<boolean>("return document.querySelector('.card-tile, .board-lanes') !== null")) || undefined,
      );
      await session.click("//button[text()='Add Card']");
      const zone = await waitFor('the drop zone', async () =>
        (await session.execute<{ x: number; y: number } | null>(
          `const zone = document.querySelector('.card-drop-zone');
           if (!zone) return null;
           const box = zone.getBoundingClientRect();
           return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`,
        )) ?? undefined,
      );

      source = await offerFiles([notes, plan, join(files, 'a folder'), join(files, 'gone.txt')]);
      // The window is 1400 × 900, centred on the 1920 × 1080 screen.
      await dragTo(260 + Math.round(zone.x), 90 + Math.round(zone.y));

      const droppedAt = Date.now();
      const attached = await waitFor('the attached files', async () => {
        const titles = await session.execute<string[]>(
          "return [...document.querySelectorAll('.card-files .card-file')].map((entry) => entry.title)",
        );
        return titles.length > 0 ? titles : undefined;
      });
      process.stdout.write(`attached ${Date.now() - droppedAt} ms after the drop\n`);
      expect(attached).toEqual([notes, plan]);
      const refused = await session.execute<string>("return document.querySelector('.card-drop-refused')?.textContent ?? ''");
      expect(refused).toBe(
        `"${join(files, 'a folder')}" is a folder, not a file — not attached.\n"${join(files, 'gone.txt')}" does not exist — not attached.`,
      );
      const shot = spawnSync('/usr/bin/python3', [join(__dirname, 'screenshot.py'), join(screenshotFolder, 'desktop-file-drop.png')]);
      expect(shot.status, shot.stderr.toString()).toBe(0);
    } finally {
      source?.kill('SIGTERM');
      await session.end();
      await waitFor('the zarn process to end', () => (isRunning(zarn) ? undefined : true));
    }
  });
});

// The real window under Xvfb: it opens, loads the page, answers a call, shows a notification
// through the desktop notification service, draws its corners rounded, and closes with the
// process and every terminal session started from the page gone; while a terminal it shows floods
// it, it still answers clicks promptly and the core stays bounded in memory.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { getPriority, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backgroundNiceness, screenshotFolder, threadNiceness, zarnBinary } from './support';
import { WebDriverSession, childPids, freePort, isRunning, startDriver, waitFor } from './webdriver';

let home: string;
let notifications: ChildProcess;
let notificationLog: string;
let driver: ChildProcess;
let driverBase: string;

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), 'zarn-desktop-'));
  process.env.ZARN_DATA_DIR = join(home, 'data');
  notificationLog = join(home, 'notifications.log');
  notifications = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon', '-l', notificationLog], {
    stdio: 'ignore',
  });
  const waited = spawnSync('gdbus', ['wait', '--session', '--timeout', '20', 'org.freedesktop.Notifications']);
  expect(waited.status).toBe(0);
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
  for (const child of [driver, notifications]) {
    if (child && child.exitCode === null) {
      const exited = new Promise((done) => child.once('exit', done));
      child.kill('SIGTERM');
      await exited;
    }
  }
  rmSync(home, { recursive: true, force: true });
});

// Whether this machine has a GPU render node the web process could share buffers through.
function usableRenderNode(): boolean {
  let names: string[] = [];
  try {
    names = readdirSync('/dev/dri').filter((name) => name.startsWith('renderD'));
  } catch {
    return false;
  }
  return names.some((name) => {
    try {
      closeSync(openSync(`/dev/dri/${name}`, 'r+'));
      return true;
    } catch {
      return false;
    }
  });
}

function environmentOf(pid: number): string[] {
  return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
}

// Saves the screen and answers whether each point shows something (not the black root window).
function screenshot(path: string, points: [number, number][]): boolean[] {
  mkdirSync(dirname(path), { recursive: true });
  const taken = spawnSync('/usr/bin/python3', [resolve(__dirname, 'screenshot.py'), path, ...points.map((p) => p.join(','))]);
  expect(taken.status, taken.stderr.toString()).toBe(0);
  return taken.stdout
    .toString()
    .trim()
    .split('\n')
    .map((line) => line.split(' ').some((channel) => Number(channel) > 0));
}

function residentKilobytes(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
}

describe('desktop window', () => {
  it('opens, answers calls, notifies, and closes with the process gone', async () => {
    const session = await WebDriverSession.start(driverBase, zarnBinary, ['--automation']);
    const zarn = await waitFor('the zarn process', () => childPids(driver.pid!)[0]);

    // Started as a user starts it, Zarn picks the renderer: without a render node the DMA-BUF one,
    // which leaves the window blank for seconds, is off in the web process.
    const webProcess = await waitFor('the web process', () => childPids(zarn)[0]);
    expect(process.env.WEBKIT_DISABLE_DMABUF_RENDERER).toBeUndefined();
    expect(environmentOf(webProcess).includes('WEBKIT_DISABLE_DMABUF_RENDERER=1')).toBe(!usableRenderNode());
    // The window's main thread and the page's process keep the desktop's priority; the threads
    // that run commands (eight, and more) yield to them.
    const threads = threadNiceness(zarn);
    expect(threads.get(zarn)).toBe(getPriority());
    expect(threadNiceness(webProcess).get(webProcess)).toBe(getPriority());
    expect([...threads.values()].filter((niceness) => niceness === backgroundNiceness).length).toBeGreaterThanOrEqual(8);

    // The board is the window's page; the bridge checks below live on the diagnostic page.
    await waitFor('the board', async () =>
      (await session.execute<boolean>("return document.readyState === 'complete'")) || undefined,
    );
    // First start: the welcome dialog is open, and the window's own buttons are still on top of it.
    const buttonsOnTop = await waitFor('the welcome dialog', async () =>
      (await session.execute<boolean[] | null>(
        `if (!document.querySelector('.dialog-overlay')) return null;
         return ['Close', 'Minimize', 'Maximize'].map((name) => {
           const button = document.querySelector('[aria-label="' + name + '"]');
           if (!button) return false;
           const box = button.getBoundingClientRect();
           return button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
         });`,
      )) ?? undefined,
    );
    expect(buttonsOnTop).toEqual([true, true, true]);

    await session.execute<null>("location.search = '?diagnostic'; return null;");
    const transport = await waitFor('the page', async () =>
      (await session.execute<string | null>(
        "return document.readyState === 'complete' ? document.querySelector('[data-testid=transport]')?.textContent ?? null : null",
      )) ?? undefined,
    );
    expect(transport).toBe('window');

    await session.click("//button[text()='Demo project path']");
    const demoPath = await waitFor('the command answer', async () =>
      (await session.execute<string | null>("return document.querySelector('[data-testid=demo-path]')?.textContent ?? null")) ??
      undefined,
    );
    expect(demoPath).toMatch(/demo-projects\/calculator$/);

    // A core error comes back through the message handler unchanged.
    const answer = await session.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.zarn.postMessage(JSON.stringify({cmd: 'get_default_branch', args: {projectPath: '/nonexistent/zarn'}})).then(done);`,
    );
    expect(JSON.parse(answer)).toEqual({ error: 'Path does not exist: /nonexistent/zarn' });

    await session.click("//button[text()='Send test event']");
    await waitFor('the event', async () =>
      (await session.execute<string | null>("return document.querySelector('[data-testid=last-event]')?.textContent ?? null")) ??
      undefined,
    );

    await session.click("//button[text()='Notify']");
    const notified = await waitFor('the notification', () => {
      const log = readFileSync(notificationLog, 'utf8');
      return log.includes('Notify') ? log : undefined;
    });
    // Notify APP_NAME ID ICON SUMMARY BODY ACTIONS HINTS TIMEOUT: Zarn's name, icon and id.
    expect(notified).toMatch(/ Notify "Zarn" 0 "[^"]*\/icon\.png" "Zarn" "Notifications work\." \["default", "Open"\] \{"desktop-entry": "dev\.zarn\.Zarn"\} -1/);

    // A click on the desktop's notification is a click on the page's.
    await session.execute<null>(
      "window.__clicked = false; new Notification('Zarn', {body: 'Click me'}).onclick = () => { window.__clicked = true; }; return null;",
    );
    await waitFor('the second notification', () => (readFileSync(notificationLog, 'utf8').includes('Click me') ? true : undefined));
    const emitted = spawnSync('gdbus', [
      'call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications',
      '--method', 'org.freedesktop.DBus.Mock.EmitSignal', 'org.freedesktop.Notifications', 'ActionInvoked', 'us', "[<uint32 2>, <'default'>]",
    ]);
    expect(emitted.status, emitted.stderr.toString()).toBe(0);
    await waitFor('the page to see the click', async () => ((await session.execute<boolean>('return window.__clicked')) ? true : undefined));

    // confirm() is Zarn's own dialog titled "Zarn", and its answer reaches the page.
    await session.execute<null>("window.__answer = null; setTimeout(() => { window.__answer = confirm('Remove it?'); }, 0); return null;");
    const windowNames = () =>
      spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.']).stdout.toString().trim().split('\n').filter(Boolean)
        .map((id) => ({ id, name: spawnSync('xdotool', ['getwindowname', id]).stdout.toString().trim() }));
    const dialog = await waitFor('the confirm dialog', () => {
      const named = windowNames().filter((window) => window.name === 'Zarn');
      return named.length === 2 ? named : undefined;
    });
    expect(windowNames().filter((window) => window.name.includes('JavaScript'))).toEqual([]);
    for (const window of dialog) spawnSync('xdotool', ['key', '--window', window.id, 'Return']);
    expect(await waitFor('the answer', async () => (await session.execute<boolean | null>('return window.__answer')) ?? undefined)).toBe(true);

    // 1400 × 900, centred on the 1920 × 1080 screen, with its corners cut round.
    const [left, top] = [260, 90];
    const probes: { point: [number, number]; painted: boolean }[] = [
      { point: [left, top], painted: false },
      { point: [left + 1399, top + 899], painted: false },
      { point: [left + 12, top + 12], painted: true },
      { point: [left + 700, top], painted: true },
      { point: [left - 1, top + 450], painted: false },
      { point: [left, top + 450], painted: true },
      { point: [left + 1399, top + 450], painted: true },
      { point: [left + 1400, top + 450], painted: false },
      { point: [left + 700, top + 899], painted: true },
      { point: [left + 700, top + 900], painted: false },
    ];
    const painted = screenshot(
      join(screenshotFolder, 'desktop-window.png'),
      probes.map((probe) => probe.point),
    );
    expect(painted).toEqual(probes.map((probe) => probe.painted));

    // A shell started from the page, whose pid it writes down, must not outlive the window.
    const call = (cmd: string, args: object) =>
      session.executeAsync<string>(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.zarn.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]})).then(done);`,
        [cmd, args],
      );
    const pidFile = join(home, 'shell.pid');
    expect(JSON.parse(await call('spawn_card_pty_shell', { cardId: 'desktop-shell', cwd: home }))).toEqual({ ok: null });
    expect(JSON.parse(await call('write_card_pty', { cardId: 'desktop-shell', data: `echo $$ > ${pidFile}\n` }))).toEqual({
      ok: null,
    });
    const shell = await waitFor('the shell to write its pid', () => {
      try {
        const text = readFileSync(pidFile, 'utf8').trim();
        return text ? Number(text) : undefined;
      } catch {
        return undefined;
      }
    });
    expect(isRunning(shell)).toBe(true);

    await session.end();
    await waitFor('the zarn process to end', () => (isRunning(zarn) ? undefined : true));
    expect(isRunning(shell)).toBe(false);
  });

  it('answers clicks promptly and stays bounded while a terminal it shows floods it', async () => {
    const session = await WebDriverSession.start(driverBase, zarnBinary, ['--automation']);
    const zarn = await waitFor('the zarn process', () => childPids(driver.pid!)[0]);
    try {
      await waitFor('the board', async () =>
        (await session.execute<boolean>("return document.readyState === 'complete'")) || undefined,
      );
      await session.execute<null>("location.search = '?diagnostic'; return null;");
      await waitFor('the diagnostic page', async () =>
        (await session.execute<boolean>("return document.querySelector('[data-testid=transport]') !== null")) || undefined,
      );
      const call = (cmd: string, args: object) =>
        session.executeAsync<string>(
          `const done = arguments[arguments.length - 1];
           window.webkit.messageHandlers.zarn.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]})).then(done);`,
          [cmd, args],
        );
      // The page shows the flooding terminal: every byte is meant for it.
      expect(JSON.parse(await call('bridge.show_terminals', { cardIds: ['flood'] }))).toEqual({ ok: null });
      expect(JSON.parse(await call('spawn_card_pty_shell', { cardId: 'flood', cwd: home }))).toEqual({ ok: null });
      await new Promise((resolve) => setTimeout(resolve, 500));
      const baseline = residentKilobytes(zarn);
      const floodStarted = Date.now();
      const done = join(home, 'flood-done');
      await call('write_card_pty', {
        cardId: 'flood',
        data: `head -c 60000000 /dev/zero | tr '\\0' x; touch ${done}\n`,
      });

      let peak = baseline;
      const clickDelays: number[] = [];
      const lastEvent = () =>
        session.execute<string | null>("return document.querySelector('[data-testid=last-event]')?.textContent ?? null");
      while (clickDelays.length < 5 || !existsSync(done)) {
        peak = Math.max(peak, residentKilobytes(zarn));
        if (clickDelays.length < 5) {
          const before = await lastEvent();
          const clickedAt = Date.now();
          await session.click("//button[text()='Send test event']");
          await waitFor('the event of the click', async () => ((await lastEvent()) !== before ? true : undefined), 30_000);
          clickDelays.push(Date.now() - clickedAt);
        } else {
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
        if (Date.now() - floodStarted > 120_000) break;
      }
      expect(existsSync(done)).toBe(true);
      process.stdout.write(
        `window under a terminal flood: clicks answered in ${clickDelays.join(', ')} ms; core RSS ${baseline} -> ${peak} kB\n`,
      );
      expect(Math.max(...clickDelays)).toBeLessThan(2000);
      expect(peak - baseline).toBeLessThan(64 * 1024);
    } finally {
      await session.end();
      await waitFor('the zarn process to end', () => (isRunning(zarn) ? undefined : true));
    }
  });
});

import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backgroundNiceness, launchBrowser, screenshotFolder, startServer, threadNiceness, zarnBinary, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;

beforeAll(async () => {
  server = await startServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  mkdirSync(screenshotFolder, { recursive: true });
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

async function openPage(): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
  await page.goto(server.address.replace('/#', '/?diagnostic#'));
  await expect.poll(() => page.getByTestId('transport').textContent()).toBe('browser');
  return page;
}

// The status line of a raw HTTP request or WebSocket upgrade, with the headers given.
function rawStatus(path: string, headers: Record<string, string>): Promise<number> {
  return new Promise((resolve, reject) => {
    const outgoing = request({ host: '127.0.0.1', port: server.port, path, headers });
    outgoing.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve(response.statusCode ?? 0);
    });
    outgoing.on('response', (response) => {
      response.resume();
      resolve(response.statusCode ?? 0);
    });
    outgoing.on('error', reject);
    outgoing.end();
  });
}

function upgradeHeaders(origin: string): Record<string, string> {
  return {
    Host: `127.0.0.1:${server.port}`,
    Origin: origin,
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
  };
}

describe('browser mode', () => {
  it('loads the page, answers a call, passes a core error on unchanged, and delivers an event', async () => {
    const page = await openPage();
    await page.getByRole('button', { name: 'Demo project path' }).click();
    await expect.poll(() => page.getByTestId('demo-path').textContent()).toMatch(/demo-projects\/calculator$/);

    const missing = join(server.home, 'no-such-project');
    const direct = spawnSync(zarnBinary, ['call', 'get_default_branch', JSON.stringify({ projectPath: missing })], {
      encoding: 'utf8',
    });
    expect(direct.status).toBe(1);
    await page.getByLabel('Project path').fill(missing);
    await page.getByRole('button', { name: 'Default branch' }).click();
    await expect.poll(() => page.getByTestId('branch-result').textContent()).toBe(direct.stderr.trimEnd());

    const other = await openPage();
    await page.getByRole('button', { name: 'Send test event' }).click();
    await expect.poll(() => page.getByTestId('last-event').textContent()).toMatch(/^\{"sentAt":\d+\}$/);
    // Every tab receives every event.
    await expect.poll(() => other.getByTestId('last-event').textContent()).toBe(
      await page.getByTestId('last-event').textContent(),
    );
    await page.screenshot({ path: join(screenshotFolder, 'browser-mode.png') });
    // The page lives in the browser: the core's threads yield to it, the one serving the socket and
    // those that run commands (eight, and more) among them.
    const threads = threadNiceness(server.pid);
    expect(threads.get(server.pid)).toBe(backgroundNiceness);
    expect([...threads.values()].filter((niceness) => niceness === backgroundNiceness).length).toBeGreaterThanOrEqual(9);
    await other.close();
    await page.close();
  });

  it('keeps the store in the data directory and browses folders in its own picker', async () => {
    mkdirSync(join(server.home, 'projects', 'calculator'), { recursive: true });
    const page = await openPage();
    const count = page.getByRole('button', { name: 'Count visit' });
    await count.click();
    await expect.poll(() => page.getByTestId('store-result').textContent()).toBe('visits: 1');
    await count.click();
    await expect.poll(() => page.getByTestId('store-result').textContent()).toBe('visits: 2');
    const saved = JSON.parse(readFileSync(join(server.dataDirectory, 'zarn-diagnostic.json'), 'utf8')) as unknown;
    expect(saved).toEqual({ visits: 2 });

    await page.getByRole('button', { name: 'Choose folder' }).click();
    await page.getByText('projects/', { exact: true }).click();
    await page.getByText('calculator/', { exact: true }).click();
    await expect.poll(() => page.locator('.zarn-picker-path').textContent()).toBe(join(server.home, 'projects', 'calculator'));
    await page.screenshot({ path: join(screenshotFolder, 'browser-picker.png') });
    await page.getByRole('button', { name: 'Choose this folder' }).click();
    await expect.poll(() => page.getByTestId('picked').textContent()).toBe(join(server.home, 'projects', 'calculator'));
    await page.close();
  });

  it('refuses a socket without the token, with a wrong token or from a foreign origin, and a foreign Host', async () => {
    const cases: { name: string; path: string; headers: Record<string, string>; status: number }[] = [
      { name: 'right token', path: `/bridge?token=${server.token}`, headers: upgradeHeaders(server.origin), status: 101 },
      { name: 'no token', path: '/bridge', headers: upgradeHeaders(server.origin), status: 403 },
      { name: 'wrong token', path: `/bridge?token=${'0'.repeat(64)}`, headers: upgradeHeaders(server.origin), status: 403 },
      {
        name: 'foreign origin',
        path: `/bridge?token=${server.token}`,
        headers: upgradeHeaders('http://evil.example'),
        status: 403,
      },
      { name: 'page, own host', path: '/', headers: { Host: `127.0.0.1:${server.port}` }, status: 200 },
      { name: 'page, foreign host', path: '/', headers: { Host: `rebound.example:${server.port}` }, status: 403 },
    ];
    for (const item of cases) {
      expect({ name: item.name, status: await rawStatus(item.path, item.headers) }).toEqual({
        name: item.name,
        status: item.status,
      });
    }

    // The same refusal seen from a real page of another origin.
    const page = await browser.newPage();
    await page.goto('about:blank');
    const opened = await page.evaluate(
      (url) =>
        new Promise<boolean>((resolve) => {
          const socket = new WebSocket(url);
          socket.onopen = () => resolve(true);
          socket.onerror = () => resolve(false);
        }),
      `ws://127.0.0.1:${server.port}/bridge?token=${server.token}`,
    );
    expect(opened).toBe(false);
    await page.close();
  });
});

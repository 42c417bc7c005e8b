// Confined agents in a browser: the "Confine agents" section of Settings (on by default, the
// network choice and the lists), a confined card from Start to In Review with its tile marked
// confined while it runs, and under "Model providers only" a listed local port reached through
// the core's proxy while an unlisted one is refused with one "Blocked network access" line in the
// card's log.
import { existsSync, writeFileSync } from 'node:fs';
import { createServer, type Server as NetServer, type Socket } from 'node:net';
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
  storedBoard,
  storedCard,
  type TestProject,
} from './project';
import { launchBrowser, screenshotFolder, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;
let ids: string[] = [];
const servers: NetServer[] = [];
const reached: string[] = [];

// A local service that answers "pong" to whatever arrives; records that it was reached.
async function localService(name: string): Promise<number> {
  const service = createServer((socket: Socket) => {
    reached.push(name);
    socket.once('data', () => socket.end('pong\n'));
  });
  servers.push(service);
  await new Promise<void>((resolve) => service.listen(0, '127.0.0.1', resolve));
  const address = service.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  return address.port;
}

// What a tool does with its HTTPS_PROXY: asks for a tunnel, then talks through it. It prints the
// proxy's status line.
function tunnelThroughProxy(port: number): string {
  return (
    `bash -c 'proxy=\${HTTPS_PROXY#http://}; exec 3<>/dev/tcp/\${proxy%:*}/\${proxy##*:} || exit 1; ` +
    `printf "CONNECT 127.0.0.1:${port} HTTP/1.1\\r\\n\\r\\n" >&3; IFS= read -r status <&3; echo "tunnel ${port}: $status"; ` +
    `IFS= read -r blank <&3; printf "ping\\n" >&3; IFS= read -r answer <&3; echo "answer ${port}: $answer"'`
  );
}

let listedPort = 0;
let unlistedPort = 0;

beforeAll(async () => {
  listedPort = await localService('listed');
  unlistedPort = await localService('unlisted');
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  project = createProject(server);
  installFakeAgent(server);
  ids = seedBoard(server, [
    {
      path: project.path,
      settings: { readyWorktrees: 0 },
      cards: [
        {
          title: 'Reaches the network',
          description: [
            'touch started.txt',
            'while [ ! -e go.txt ]; do sleep 0.1; done',
            tunnelThroughProxy(listedPort),
            tunnelThroughProxy(unlistedPort),
            tunnelThroughProxy(unlistedPort),
            'echo confined work > result.txt',
            'echo agent done',
          ].join('\n'),
        },
      ],
    },
  ]).cardIds[0]!;
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
  for (const service of servers) service.close();
});

const tile = (): Locator => page.locator(`#zarn-card-${ids[0]}`);
const worktree = () => join(project.path, '..', 'zarn-worktrees', ids[0]!);

describe('confined agents', () => {
  it('offers "Confine agents" on by default, with the network choice and the lists', async () => {
    await page.getByRole('button', { name: 'Settings' }).first().click();
    const section = page.getByRole('region', { name: 'Confine agents' });
    await section.scrollIntoViewIfNeeded();
    expect(await section.getByLabel('Run agents and setup commands confined').isChecked()).toBe(true);
    expect(await section.getByRole('radio', { name: 'Model providers only' }).isChecked()).toBe(true);
    expect(await section.getByRole('radio', { name: 'Open' }).isChecked()).toBe(false);
    expect(await section.getByRole('radio', { name: 'None' }).isChecked()).toBe(false);
    const hosts = section.getByLabel('Allowed hosts');
    await hosts.fill(`127.0.0.1:${listedPort}`);
    await hosts.blur();
    await eventually(() => storedBoard(server).projects[0]!.settings.sandboxAllowHosts).toEqual([`127.0.0.1:${listedPort}`]);
    await section.getByLabel('Hidden paths').scrollIntoViewIfNeeded();
    await section.screenshot({ path: join(screenshotFolder, 'confinement-settings.png') });
    await page.keyboard.press('Escape');
  });

  it('runs a card confined from Start to In Review, refusing an unlisted port once in its log', async () => {
    await tile().getByRole('button', { name: 'Start agent', exact: true }).click();
    await eventually(() => existsSync(join(worktree(), 'started.txt')), 30_000).toBe(true);
    const badge = tile().getByTestId('confined-badge');
    await eventually(() => badge.isVisible()).toBe(true);
    expect(await badge.getAttribute('title')).toContain('network: Model providers only');
    await tile().screenshot({ path: join(screenshotFolder, 'confinement-tile.png') });
    writeFileSync(join(worktree(), 'go.txt'), '');

    await eventually(() => storedCard(server, ids[0]!)?.columnId, 30_000).toBe('in-review');
    const log = storedCard(server, ids[0]!)?.agentLog ?? '';
    expect(log).toContain(`tunnel ${listedPort}: HTTP/1.1 200 Connection established`);
    expect(log).toContain(`answer ${listedPort}: pong`);
    expect(log).toContain(`tunnel ${unlistedPort}: HTTP/1.1 403 Forbidden`);
    expect(log.split(`Blocked network access to 127.0.0.1:${unlistedPort}\n`).length - 1).toBe(1);
    expect(reached).toEqual(['listed']);
  });
});

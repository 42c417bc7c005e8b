// Starting the real `zarn serve` and Debian's chromium for the browser journeys.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { getPriority, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser } from 'playwright-core';

export const zarnBinary = process.env.ZARN_BINARY ?? resolve(__dirname, '../../build/zarn');

export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Server {
  address: string; // with the token fragment
  origin: string;
  port: number;
  token: string;
  home: string;
  dataDirectory: string;
  pid: number;
  // Ends the server and removes its home folder, unless `keepHome` (a restart on the same home).
  stop(options?: { keepHome?: boolean }): Promise<void>;
}

// In a fresh home folder, or in the one given (which stop() then removes as well).
export async function startServer(givenHome?: string): Promise<Server> {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'zarn-e2e-home-'));
  const dataDirectory = join(home, 'data');
  const child: ChildProcess = spawn(zarnBinary, ['serve', '--port', '0'], {
    env: { ...process.env, HOME: home, ZARN_DATA_DIR: dataDirectory },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise<string>((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', resolveLine);
    child.once('exit', (code) => reject(new Error(`zarn serve exited with ${code}`)));
  });
  const match = /^Zarn is running at (http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]{64})$/.exec(line);
  if (!match) throw new Error(`unexpected first line: ${line}`);
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  return {
    address: line.replace('Zarn is running at ', ''),
    origin: match[1]!,
    port: Number(match[2]),
    token: match[3]!,
    home,
    dataDirectory,
    pid: child.pid!,
    async stop({ keepHome = false } = {}) {
      child.kill('SIGTERM');
      await exited;
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

// Playwright gives every launch a fresh, temporary profile folder of its own.
export async function launchBrowser(): Promise<{ browser: Browser; close(): Promise<void> }> {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: chromiumFlags,
  });
  return { browser, close: () => browser.close() };
}

export const screenshotFolder = resolve(__dirname, '../test-results');

// The niceness of each thread of a process, by thread id: field 19 of its stat, counted after the
// command's name (in parentheses, and free to hold spaces).
export function threadNiceness(pid: number): Map<number, number> {
  const threads = new Map<number, number>();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
    threads.set(Number(tid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[16]));
  }
  return threads;
}

// What work done on the agents' behalf runs at, started from this test.
export const backgroundNiceness = Math.min(getPriority() + 10, 19);

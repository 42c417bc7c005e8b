// A small WebDriver client for WebKitWebDriver, which drives the real zarn binary: the binary
// runs with --automation and hands the driver its own web view.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

// Child processes of a process, from /proc.
export function childPids(pid: number): number[] {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
      .trim()
      .split(/\s+/)
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

export function isRunning(pid: number): boolean {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return !/^State:\s+Z/m.test(status);
  } catch {
    return false;
  }
}

export async function waitFor<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 20_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export class WebDriverSession {
  private constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  static async start(base: string, binary: string, args: string[]): Promise<WebDriverSession> {
    const created = (await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string };
    return new WebDriverSession(base, created.sessionId);
  }

  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return request(this.base, 'POST', `/session/${this.id}/execute/sync`, { script, args }) as Promise<T>;
  }

  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return request(this.base, 'POST', `/session/${this.id}/execute/async`, { script, args }) as Promise<T>;
  }

  async click(xpath: string): Promise<void> {
    const found = (await request(this.base, 'POST', `/session/${this.id}/element`, { using: 'xpath', value: xpath })) as Record<
      string,
      string
    >;
    const element = Object.values(found)[0];
    await request(this.base, 'POST', `/session/${this.id}/element/${element}/click`, {});
  }

  // A press and release of the left button at a point of the viewport, as one input action.
  async clickAt(x: number, y: number): Promise<void> {
    const pointer = {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    };
    await request(this.base, 'POST', `/session/${this.id}/actions`, { actions: [pointer] });
  }

  navigate(url: string): Promise<unknown> {
    return request(this.base, 'POST', `/session/${this.id}/url`, { url });
  }

  end(): Promise<unknown> {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
}

async function request(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  const answer = (await response.json()) as { value: unknown };
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

export function startDriver(port: number): ChildProcess {
  return spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'] });
}

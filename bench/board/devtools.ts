// A bare DevTools Protocol connection to a chromium of our own, over --remote-debugging-pipe
// (commands on descriptor 3, replies and events on descriptor 4, each message ended by a NUL).
// The board benchmark drives its page through this rather than through Playwright: Playwright
// turns on network tracking, which copies every WebSocket frame of the page to the driver, and
// those frames are exactly the load being measured. Only what the benchmark asks for is enabled.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Readable, Writable } from 'node:stream';
import { chromiumFlags } from '../../ui/e2e/support';

interface Reply {
  id?: number;
  method?: string;
  params?: Record<string, unknown>;
  result?: Record<string, unknown>;
  error?: { message: string };
}

export class DevTools {
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve: (result: Record<string, unknown>) => void; reject: (error: Error) => void }>();
  private received = '';
  private readonly eventListeners = new Map<string, (params: Record<string, unknown>) => void>();
  private readonly exited: Promise<void>;

  private constructor(
    private readonly child: ChildProcess,
    private readonly profile: string,
  ) {
    const commands = child.stdio[3] as Writable;
    const replies = child.stdio[4] as Readable;
    commands.on('error', () => undefined);
    replies.setEncoding('utf8');
    replies.on('data', (text: string) => this.receive(text));
    this.exited = new Promise((done) =>
      child.once('exit', () => {
        for (const call of this.waiting.values()) call.reject(new Error('chromium exited'));
        this.waiting.clear();
        done();
      }),
    );
  }

  static launch(): DevTools {
    const profile = mkdtempSync(join(tmpdir(), 'zarn-bench-chromium-'));
    const child = spawn(
      process.env.CHROMIUM ?? '/usr/bin/chromium',
      [
        ...chromiumFlags,
        '--remote-debugging-pipe',
        `--user-data-dir=${profile}`,
        'about:blank',
      ],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
    );
    return new DevTools(child, profile);
  }

  send(method: string, params: Record<string, unknown> = {}, sessionId?: string): Promise<Record<string, unknown>> {
    const id = this.nextId++;
    const message = JSON.stringify({ id, method, params, ...(sessionId === undefined ? {} : { sessionId }) });
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      (this.child.stdio[3] as Writable).write(`${message}\0`);
    });
  }

  // A new tab of the given size, attached so that commands can be sent to it; returns its
  // session id.
  async openTab(viewport: { width: number; height: number }): Promise<string> {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const session = sessionId as string;
    await this.send('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: false }, session);
    return session;
  }

  // Runs `page(argument)` in the tab and returns its (JSON) value.
  async evaluate<A, R>(sessionId: string, page: (argument: A) => R, argument: A): Promise<Awaited<R>> {
    const { result, exceptionDetails } = (await this.send(
      'Runtime.evaluate',
      { expression: `(${page.toString()})(${JSON.stringify(argument)})`, awaitPromise: true, returnByValue: true },
      sessionId,
    )) as { result: { value: Awaited<R> }; exceptionDetails?: { exception?: { description?: string }; text: string } };
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  }

  // Calls `listener` with the parameters of each event of that name, until replaced.
  on(method: string, listener: (params: Record<string, unknown>) => void): void {
    this.eventListeners.set(method, listener);
  }

  async close(): Promise<void> {
    this.send('Browser.close').catch(() => undefined);
    const killer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(killer);
    rmSync(this.profile, { recursive: true, force: true });
  }

  private receive(text: string): void {
    this.received += text;
    let end: number;
    while ((end = this.received.indexOf('\0')) >= 0) {
      const reply = JSON.parse(this.received.slice(0, end)) as Reply;
      this.received = this.received.slice(end + 1);
      if (reply.method !== undefined) this.eventListeners.get(reply.method)?.(reply.params ?? {});
      const call = reply.id === undefined ? undefined : this.waiting.get(reply.id);
      if (!call) continue;
      this.waiting.delete(reply.id!);
      if (reply.error) call.reject(new Error(reply.error.message));
      else call.resolve(reply.result ?? {});
    }
  }
}

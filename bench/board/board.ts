// The board under load, through both doors in one run: agents stream output through the real
// core into a board of 500 cards shown in a chromium tab (`zarn serve`) and in the desktop window
// (under Xvfb, driven by WebKitWebDriver). Each agent is started the way a person starts it, with
// the "Start agent" button of its tile (all pressed in one go), and ends with a marker line that
// carries the wall-clock time it was written; the page notes when that line shows in the tile.
//
// Two loads: five agents at 1 MB/s each, and twenty at 100 KB/s each, for ten seconds. Twenty
// run at once because the board's queue is off: with it off a start is never refused for the
// parallel limit (which stays within 1..5). Per door and load, printed against two floors: the
// same board with no agent running (measured on the same page just before), and a bare page of
// the same door that starts the same agents through the core and receives the same frames, doing
// nothing with them but looking for the marker line:
// - the delay from the marker line being written to its showing in the tile (median and worst);
// - clicks during the burst (one a second, sent from outside as real input at a point read from
//   the page just before): from sending the input to the page's handler, the worst;
// - the share of the page's main-thread time in tasks over 50 ms, by a 10 ms timer heartbeat
//   (WebKit has no long-task API, so both doors are measured the same way): gaps over 50 ms;
// - the core's CPU (its own threads, from /proc) over the burst, in cores;
// - the CPU of the page's main thread (the renderer's or the web process's, from /proc), in
//   cores: unlike the heartbeat it hardly moves when other programs load the machine;
// - the main thread's CPU and its share in tasks over 50 ms in the burst's first three seconds,
//   while the cards start (where the burst's long tasks have fallen);
// - the same CPU for three seconds, from two seconds after the burst, while the agents still run
//   but print nothing: what the running tiles cost on their own (their spinners and pulses);
// - the core's resident size when idle and two seconds after the burst, in MB;
// - to read those by: the bridge's frames per second (the browser's WebSocket messages, answers
//   included; the window's evaluations), and the rate each agent streamed.
// Each run prints the machine's load average: the heartbeat figures mean little on a busy one.
// With ZARN_BENCH_TRACE=<path prefix> the browser tab also records chromium performance traces
// of the burst's first seconds and of the silent phase (<prefix>-burst.json, <prefix>-silent.json,
// for the Performance panel of chromium's DevTools); tracing slows the page, so the figures of
// such a run are not comparable with others.
// Run by `make bench` (vitest.bench.config.ts) under a private X server and session bus; not part
// of `make test`. It fails only when a run cannot be carried out.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { startServer, zarnBinary } from '../../ui/e2e/support';
import { WebDriverSession, childPids, freePort, waitFor } from '../../ui/e2e/webdriver';
import { DevTools } from './devtools';

interface Load {
  agents: number;
  bytesPerSecond: number;
}
const LOADS: Load[] = [
  { agents: 5, bytesPerSecond: 1_000_000 },
  { agents: 20, bytesPerSecond: 100_000 },
];
const STREAM_SECONDS = 10;
const BOARD_CARDS = 500;
const FLOOR_SECONDS = 5;
const SILENT_SECONDS = 3;
const STARTS_SECONDS = 3;
const SILENT_SETTLE_MS = 2000;
const AGENT_NAME = 'zarn-bench-agent';
// The agent keeps its run open until this file appears in its folder (see stream-agent).
const RELEASE_FILE = 'zarn-bench-release';
// Where each agent notes its start and its marker line.
const RUNS_FILE = 'zarn-bench-runs';
const MARKER_TIMEOUT_MS = STREAM_SECONDS * 1000 + 30_000;
const TRACE_SECONDS = 4;
const TRACE_CATEGORIES = [
  '-*',
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'toplevel',
  'blink',
  'cc',
  'v8.execute',
].join(',');
// A run that looks for what the page's main thread waits on may ask for more (scheduler, ipc, …).
const traceCategories = process.env.ZARN_BENCH_TRACE_CATEGORIES ?? TRACE_CATEGORIES;
const TARGETS = { medianDelayMs: 250, worstDelayMs: 500, clickMs: 100, longTaskShare: 0.1, coreCpu: 0.5, rssGrowthMb: 50 };

// One door's page: code run in it, a click at the first lane title sent as input, and the core.
interface Door {
  name: string;
  corePid: number;
  token: string | null;
  // The processes whose main thread runs the page.
  pagePids(): Promise<number[]>;
  evaluate<A, R>(page: (argument: A) => R, argument: A): Promise<Awaited<R>>;
  // A press and release of the left button at a point of the page, sent as input.
  click(x: number, y: number): Promise<void>;
  close(): Promise<void>;
  // Records a performance trace of the page for `seconds` into `file`, where the door can.
  trace?(seconds: number, file: string): Promise<void>;
}

interface Probe {
  gaps: [number, number][]; // [performance.now() at the end, length] of heartbeat gaps over 50 ms
  clicks: number[]; // Date.now() of each click the page handled
  seen: Record<string, number>; // card id → delay of its marker
  seenAt: Record<string, number>; // card id → performance.now() when shown
  frames: number;
}

// Installed in the page before it is measured.
function installProbe(): void {
  const probe = { gaps: [] as [number, number][], clicks: [] as number[], seen: {}, seenAt: {}, frames: 0 };
  (window as unknown as { zarnBench: Probe }).zarnBench = probe;
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    if (now - last > 50) probe.gaps.push([now, now - last]);
    last = now;
  }, 10);
  window.addEventListener('click', () => probe.clicks.push(Date.now()), true);
  // The window's frames: each is one call of the mailbox the core evaluates.
  const mailbox = (window as unknown as { __zarnEvents?: { deliverAll(messages: unknown[]): void } }).__zarnEvents;
  if (mailbox) {
    const deliverAll = mailbox.deliverAll.bind(mailbox);
    mailbox.deliverAll = (messages) => {
      probe.frames += 1;
      deliverAll(messages);
    };
  }
}

interface BareRun {
  cardId: string;
  args: Record<string, unknown>;
}

// The bare page: no board, only a receiver of the core's frames on the door's own channel, which
// notes when a marker line arrives and counts the frames, and a title to click. Resolves once
// the channel is open.
function installBareReceiver(token: string | null): Promise<void> {
  const probe = (window as unknown as { zarnBench: Probe }).zarnBench;
  const title = document.createElement('h3');
  title.className = 'lane-title';
  title.textContent = 'Bare page';
  title.style.cssText = 'margin: 40px; padding: 20px; width: 300px; font: 16px sans-serif';
  document.body.replaceChildren(title);
  const marker = /zarn-bench-end (\d+) \d+ \d+/;
  const receive = (event: string, payload: unknown) => {
    if (event !== 'agent-output') return;
    const { card_id: cardId, line } = payload as { card_id: string; line: string };
    if (probe.seen[cardId] !== undefined || !line.includes('zarn-bench-end')) return;
    const found = marker.exec(line);
    if (!found) return;
    probe.seen[cardId] = Date.now() - Number(found[1]);
    probe.seenAt[cardId] = performance.now();
  };
  const bench = window as unknown as { zarnBenchCall: (cmd: string, args: unknown) => Promise<unknown> };
  const handler = (window as unknown as { webkit?: { messageHandlers?: { zarn?: { postMessage(text: string): Promise<unknown> } } } })
    .webkit?.messageHandlers?.zarn;
  if (handler) {
    (window as unknown as { __zarnEvents: unknown }).__zarnEvents = {
      deliver: receive,
      deliverAll(messages: { event: string; payload: unknown }[]) {
        probe.frames += 1;
        for (const message of messages) receive(message.event, message.payload);
      },
      attach() {},
    };
    bench.zarnBenchCall = async (cmd, args) => {
      const answer = JSON.parse(String(await handler.postMessage(JSON.stringify({ cmd, args })))) as { ok?: unknown; error?: string };
      if (answer.error !== undefined) throw new Error(answer.error);
      return answer.ok;
    };
    return Promise.resolve();
  }
  const socket = new WebSocket(`ws://${location.host}/bridge?token=${token}`);
  const waiting = new Map<number, (answer: { ok?: unknown; error?: string }) => void>();
  let nextId = 1;
  socket.onmessage = (message) => {
    probe.frames += 1;
    const parsed = JSON.parse(String(message.data)) as unknown;
    for (const part of (Array.isArray(parsed) ? parsed : [parsed]) as { id?: number; event?: string; payload?: unknown }[]) {
      if (part.event !== undefined) receive(part.event, part.payload);
      else if (part.id !== undefined) waiting.get(part.id)?.(part as { ok?: unknown; error?: string });
    }
  };
  bench.zarnBenchCall = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, (answer) => (answer.error !== undefined ? reject(new Error(answer.error)) : resolve(answer.ok)));
      socket.send(JSON.stringify({ id, cmd, args }));
    });
  return new Promise((resolve, reject) => {
    socket.onopen = () => resolve();
    socket.onerror = () => reject(new Error('the bare page could not open the bridge'));
  });
}

// Starts the agents from the bare page the way the board's engine does, all in one go.
async function startBareAgents(runs: BareRun[]): Promise<number> {
  const call = (window as unknown as { zarnBenchCall: (cmd: string, args: unknown) => Promise<unknown> }).zarnBenchCall;
  const from = performance.now();
  await Promise.all(runs.map((run) => call('execute_agent_task', run.args)));
  return from;
}

// Counts the bridge's WebSocket messages (browser only): installed before the page's scripts.
function countFrames(): void {
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', () => {
        const probe = (window as unknown as { zarnBench?: Probe }).zarnBench;
        if (probe) probe.frames += 1;
      });
    }
  };
}

function watchMarkers(cardIds: string[]): void {
  const probe = (window as unknown as { zarnBench: Probe }).zarnBench;
  const marker = /zarn-bench-end (\d+) \d+ \d+/;
  const check = () => {
    for (const cardId of cardIds) {
      if (probe.seen[cardId] !== undefined) continue;
      const found = marker.exec(document.getElementById(`zarn-card-${cardId}`)?.textContent ?? '');
      if (!found) continue;
      probe.seen[cardId] = Date.now() - Number(found[1]);
      probe.seenAt[cardId] = performance.now();
    }
  };
  new MutationObserver(check).observe(document.body, { childList: true, subtree: true, characterData: true });
}

function pressStartButtons(cardIds: string[]): number {
  for (const cardId of cardIds) {
    const buttons = document.getElementById(`zarn-card-${cardId}`)?.querySelectorAll('button') ?? [];
    const start = [...buttons].find((button) => button.textContent?.trim() === 'Start agent');
    if (!start) throw new Error(`no Start agent button on the tile of ${cardId}`);
    start.click();
  }
  return performance.now();
}

function startButtonsShown(cardIds: string[]): boolean {
  return cardIds.every((cardId) =>
    [...(document.getElementById(`zarn-card-${cardId}`)?.querySelectorAll('button') ?? [])].some(
      (button) => button.textContent?.trim() === 'Start agent',
    ),
  );
}

function laneTitleCentre(): [number, number] {
  const rect = document.querySelector('h3.lane-title')!.getBoundingClientRect();
  return [rect.left + rect.width / 2, rect.top + rect.height / 2];
}

// --- the board and its agents -------------------------------------------------------------------

function card(id: string, title: string, fields: Record<string, unknown> = {}) {
  return { id, title, description: '', attachedFiles: [], columnId: 'tasks', agentStatus: 'idle', agentLog: '', ...fields };
}

function storedLog(index: number): string {
  const lines = [];
  for (let line = 0; line < 40; line += 1) lines.push(`step ${line}: updated module ${index % 17} and re-ran its tests`);
  return `${lines.join('\n')}\nDone. Total cost: $0.${String(index % 90).padStart(2, '0')}\n`;
}

// A board as a long-lived project has it: the streaming cards at the head of Tasks, then waiting
// tasks, cards in review with their stored logs and line counts, done cards (a third archived).
function boardCards(streamingIds: string[], load: Load, total: number) {
  const cards = streamingIds.map((id, index) =>
    card(id, `Streaming task ${index + 1}`, {
      description: `stream ${load.bytesPerSecond} bytes/s for ${STREAM_SECONDS} s`,
    }),
  );
  for (let index = cards.length; index < total; index += 1) {
    const id = crypto.randomUUID();
    const title = `Task ${index}: tidy the ${['parser', 'header', 'settings page', 'importer'][index % 4]} (#${index})`;
    const description = `Make the ${index % 2 === 0 ? 'tests' : 'layout'} pass again after the refactor of step ${index}.`;
    const kind = index % 3;
    if (kind === 0) {
      cards.push(card(id, title, { description }));
    } else if (kind === 1) {
      cards.push(
        card(id, title, {
          description,
          columnId: 'in-review',
          agentLog: storedLog(index),
          agentStartedAt: Date.now() - 3_600_000,
          agentHasChanges: true,
          diffStats: { additions: index % 97, deletions: index % 13, files: 1 + (index % 5) },
          costUsd: 0.12,
          tokensUsed: 12_500,
        }),
      );
    } else {
      cards.push(
        card(id, title, {
          description,
          columnId: 'done',
          agentLog: storedLog(index),
          ...(index % 9 === 2 ? { archived: true, archivedAt: Date.now() - 86_400_000 } : {}),
        }),
      );
    }
  }
  return cards;
}

interface Home {
  home: string;
  dataDirectory: string;
  projectPath: string;
  streamingIds: string[];
}

// A home folder with the agent installed and the board written for the load.
function prepareHome(load: Load): Home {
  const home = mkdtempSync(join(tmpdir(), 'zarn-bench-home-'));
  const dataDirectory = join(home, 'data');
  const projectPath = join(home, 'projects', 'bench');
  mkdirSync(projectPath, { recursive: true });
  writeFileSync(join(projectPath, 'README.md'), '# bench\n');
  const tools = join(home, '.local', 'bin');
  mkdirSync(tools, { recursive: true });
  copyFileSync(join(__dirname, 'stream-agent'), join(tools, AGENT_NAME));
  chmodSync(join(tools, AGENT_NAME), 0o755);
  const streamingIds = Array.from({ length: load.agents }, () => crypto.randomUUID());
  const settings = {
    projectName: 'bench',
    projectPath,
    defaultBranch: 'main',
    selectedAgentId: 'custom',
    agentCommandTemplate: `${AGENT_NAME} "{{prompt}}"`,
    openCodeModel: '',
    usesGit: false,
    notifyOnAgentComplete: false,
    autoQueue: false,
    maxParallelAgents: 5,
    autoArchiveMergedPrs: true,
  };
  const projectId = crypto.randomUUID();
  const cards = boardCards(streamingIds, load, BOARD_CARDS);
  const state = { projects: [{ id: projectId, settings, cards, updatedAt: Date.now() }], activeProjectId: projectId };
  mkdirSync(dataDirectory, { recursive: true });
  writeFileSync(
    join(dataDirectory, 'zarn-board.json'),
    JSON.stringify({ 'zarn-board': JSON.stringify({ state, version: 0 }) }),
  );
  return { home, dataDirectory, projectPath, streamingIds };
}

// What the board's engine hands the core for each streaming card (a custom agent, no git).
function bareRuns(home: Home, load: Load): BareRun[] {
  return home.streamingIds.map((cardId, index) => ({
    cardId,
    args: {
      cardId,
      projectPath: home.projectPath,
      branchName: `zarn/${cardId}`,
      baseBranch: 'main',
      agentCommand: `${AGENT_NAME} "{{prompt}}"`,
      agentPrompt: `Streaming task ${index + 1}\n\nstream ${load.bytesPerSecond} bytes/s for ${STREAM_SECONDS} s`,
      agentBinary: AGENT_NAME,
      startedAt: Date.now(),
    },
  }));
}

function storedColumns(home: Home): string[] {
  const file = JSON.parse(readFileSync(join(home.dataDirectory, 'zarn-board.json'), 'utf8')) as Record<string, string>;
  const state = JSON.parse(file['zarn-board'] ?? '{}').state as { projects: { cards: { id: string; columnId: string }[] }[] };
  const cards = state.projects.flatMap((project) => project.cards);
  return home.streamingIds.map((id) => cards.find((candidate) => candidate.id === id)?.columnId ?? 'gone');
}

// --- the two doors ------------------------------------------------------------------------------

type PageKind = 'board' | 'bare';

function mainThreadCpuSeconds(pid: number): number {
  try {
    const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return 0;
  }
}

function processName(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function descendants(pid: number): number[] {
  return childPids(pid).flatMap((child) => [child, ...descendants(child)]);
}

// The bare page of the browser door is the server's "Not found" page: same origin, no app.
async function openBrowserDoor(home: Home, page: PageKind): Promise<Door> {
  const server = await startServer(home.home);
  const browser = DevTools.launch();
  const tab = await browser.openTab({ width: 1600, height: 1000 });
  await browser.send('Page.enable', {}, tab);
  await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${countFrames.toString()})()` }, tab);
  await browser.send('Page.navigate', { url: page === 'board' ? server.address : `${server.origin}/zarn-bench-bare` }, tab);
  const evaluate = <A, R>(code: (argument: A) => R, argument: A) => browser.evaluate(tab, code, argument);
  return {
    name: 'browser tab',
    corePid: server.pid,
    token: server.token,
    async pagePids() {
      const { processInfo } = (await browser.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; id: number }[] };
      return processInfo.filter((process) => process.type === 'renderer').map((process) => process.id);
    },
    evaluate,
    async click(x, y) {
      for (const type of ['mousePressed', 'mouseReleased']) {
        await browser.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 }, tab);
      }
    },
    async close() {
      await browser.close();
      await server.stop();
    },
    async trace(seconds, file) {
      const events: unknown[] = [];
      browser.on('Tracing.dataCollected', (params) => events.push(...(params.value as unknown[])));
      const complete = new Promise((done) => browser.on('Tracing.tracingComplete', done));
      await browser.send('Tracing.start', { categories: traceCategories, transferMode: 'ReportEvents' });
      await sleep(seconds * 1000);
      await browser.send('Tracing.end');
      await complete;
      writeFileSync(file, JSON.stringify({ traceEvents: events }));
    },
  };
}

// The bare page of the window is about:blank in the same view, which the window allows.
async function openWindowDoor(home: Home, page: PageKind): Promise<Door> {
  const port = await freePort();
  const driver: ChildProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'ignore'],
    env: { ...process.env, HOME: home.home, ZARN_DATA_DIR: home.dataDirectory, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', async () => {
    try {
      return (await fetch(`${base}/status`)).ok ? true : undefined;
    } catch {
      return undefined;
    }
  });
  const session = await WebDriverSession.start(base, zarnBinary, ['--automation']);
  const corePid = await waitFor('the zarn process', () => childPids(driver.pid!)[0]);
  if (page === 'bare') await session.navigate('about:blank');
  const evaluate = <A, R>(page: (argument: A) => R, argument: A): Promise<Awaited<R>> =>
    session.executeAsync<Awaited<R>>(
      `const done = arguments[arguments.length - 1];
       Promise.resolve((${page.toString()})(arguments[0])).then(done, (error) => done({ zarnBenchError: String(error) }));`,
      [argument],
    );
  return {
    name: 'desktop window',
    corePid,
    token: null,
    pagePids: async () => descendants(corePid).filter((pid) => processName(pid).startsWith('WebKitWebProces')),
    evaluate,
    // As in the tab: pressed as input at the point, with no element lookups of the driver's (each
    // waits for the page's main thread).
    click: (x, y) => session.clickAt(x, y),
    async close() {
      await session.end().catch(() => undefined);
      const exited = new Promise((done) => driver.once('exit', done));
      driver.kill('SIGTERM');
      await exited;
    },
  };
}

// --- measuring ----------------------------------------------------------------------------------

function cpuSeconds(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function residentMb(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0) / 1024;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(timeoutMs: number, check: () => Promise<boolean>): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) return false;
    await sleep(250);
  }
  return true;
}

interface Span {
  longTaskShare: number;
  worstClickMs: number;
  coreCpu: number;
  pageCpu: number;
  framesPerSecond: number;
  windowMs: number;
}

interface Figures {
  door: string;
  load: Load;
  floor: Span;
  burst: Span;
  // The burst's first seconds, while the cards start.
  starts: Span;
  silent: Span;
  delaysMs: number[];
  idleRssMb: number;
  afterRssMb: number;
  streamedBytesPerSecond: number[];
  agentsStarted: number;
}

const readProbe = (door: Door) => door.evaluate(() => (window as unknown as { zarnBench: Probe }).zarnBench, null);
const pageNow = (door: Door) => door.evaluate(() => performance.now(), null);

// Clicks once a second while `running` holds; the delays from sending to the page's handler.
async function clickWhile(door: Door, running: () => boolean): Promise<number[]> {
  const delays: number[] = [];
  while (running()) {
    const before = (await readProbe(door)).clicks.length;
    const [x, y] = await door.evaluate(laneTitleCentre, null);
    const sentAt = Date.now();
    await door.click(x, y);
    if (await eventually(10_000, async () => (await readProbe(door)).clicks.length > before)) {
      delays.push((await readProbe(door)).clicks[before]! - sentAt);
    } else {
      delays.push(Number.POSITIVE_INFINITY);
    }
    await sleep(1000);
  }
  return delays;
}

// CPU seconds of the core and of the page's main thread, read together.
interface Clocks {
  core: number;
  page: number;
}

// The probe's figures between two moments of the page's clock.
function span(probe: Probe, from: number, to: number, clicks: number[], cpu: Clocks, frames: number): Span {
  const windowMs = to - from;
  const blocked = probe.gaps.reduce((sum, [end, length]) => sum + Math.max(0, Math.min(to, end) - Math.max(from, end - length)), 0);
  return {
    longTaskShare: blocked / windowMs,
    worstClickMs: clicks.length > 0 ? Math.max(...clicks) : Number.NaN,
    coreCpu: cpu.core / (windowMs / 1000),
    pageCpu: cpu.page / (windowMs / 1000),
    framesPerSecond: (frames * 1000) / windowMs,
    windowMs,
  };
}

async function runsEnded(door: Door): Promise<boolean> {
  const runs = await door.evaluate(
    () => (window as unknown as { zarnBenchCall: (cmd: string, args: unknown) => Promise<unknown> }).zarnBenchCall('list_agent_runs', {}),
    null,
  );
  return (runs as { outcome?: unknown }[]).every((run) => run.outcome !== undefined && run.outcome !== null);
}

// One door and load on one page: the board (its floor first), or the bare page.
async function measure(doorName: 'browser' | 'window', load: Load, page: PageKind): Promise<Figures> {
  const home = prepareHome(load);
  const door = doorName === 'browser' ? await openBrowserDoor(home, page) : await openWindowDoor(home, page);
  try {
    const ids = home.streamingIds;
    if (page === 'board') {
      await waitFor("the streaming cards' Start agent buttons", async () => ((await door.evaluate(startButtonsShown, ids)) ? true : undefined), 60_000);
    }
    await door.evaluate(installProbe, null);
    if (page === 'board') await door.evaluate(watchMarkers, ids);
    else await door.evaluate(installBareReceiver, door.token);
    // The page reads the board and scans for agent tools (a login shell) as it opens.
    await sleep(page === 'board' ? 3000 : 1000);
    const pagePids = await door.pagePids();
    const clocks = (): Clocks => ({
      core: cpuSeconds(door.corePid),
      page: pagePids.reduce((sum, pid) => sum + mainThreadCpuSeconds(pid), 0),
    });
    const since = (start: Clocks): Clocks => {
      const now = clocks();
      return { core: now.core - start.core, page: now.page - start.page };
    };

    // The floor: the same page, no agent running.
    const idleRssMb = residentMb(door.corePid);
    const floorFrom = await pageNow(door);
    const floorClocks = clocks();
    const floorStarted = Date.now();
    const floorClicks = await clickWhile(door, () => Date.now() - floorStarted < FLOOR_SECONDS * 1000);
    const floorTo = await pageNow(door);
    const floorProbe = await readProbe(door);
    const floor = span(floorProbe, floorFrom, floorTo, floorClicks, since(floorClocks), floorProbe.frames);

    // The burst.
    const framesBefore = (await readProbe(door)).frames;
    const burstClocks = clocks();
    const from = page === 'board' ? await door.evaluate(pressStartButtons, ids) : await door.evaluate(startBareAgents, bareRuns(home, load));
    const startsCpu = sleep(STARTS_SECONDS * 1000).then(() => since(burstClocks));
    let allSeen = false;
    const watching = eventually(MARKER_TIMEOUT_MS, async () => Object.keys((await readProbe(door)).seen).length === ids.length).then(
      (seen) => {
        allSeen = seen;
        return seen;
      },
    );
    let watchingDone = false;
    void watching.then(() => (watchingDone = true));
    const tracePrefix = page === 'board' ? process.env.ZARN_BENCH_TRACE : undefined;
    if (tracePrefix && door.trace) await door.trace(TRACE_SECONDS, `${tracePrefix}-burst.json`);
    const burstClicks = await clickWhile(door, () => !watchingDone);
    await watching;
    const cpu = since(burstClocks);
    const probe = await readProbe(door);
    const to = allSeen ? Math.max(...Object.values(probe.seenAt)) : await pageNow(door);
    const burst = span(probe, from, to, burstClicks, cpu, probe.frames - framesBefore);
    const starts = span(probe, from, from + STARTS_SECONDS * 1000, [], await startsCpu, 0);

    // The agents still run but print nothing: what running tiles cost on their own, once the page
    // has caught up with the burst.
    await sleep(SILENT_SETTLE_MS);
    const silentFrom = await pageNow(door);
    const silentClocks = clocks();
    if (tracePrefix && door.trace) await door.trace(SILENT_SECONDS, `${tracePrefix}-silent.json`);
    else await sleep(SILENT_SECONDS * 1000);
    const silentCpu = since(silentClocks);
    const silentProbe = await readProbe(door);
    const silent = span(silentProbe, silentFrom, await pageNow(door), [], silentCpu, 0);

    writeFileSync(join(home.projectPath, RELEASE_FILE), '');
    if (allSeen && page === 'board') {
      await eventually(30_000, async () => storedColumns(home).every((column) => column === 'in-review'));
    } else if (allSeen) {
      await eventually(30_000, () => runsEnded(door));
    }
    await sleep(2000);
    const afterRssMb = residentMb(door.corePid);

    const runs = readFileSync(join(home.projectPath, RUNS_FILE), 'utf8').split('\n');
    const ends = runs.flatMap((line) => {
      const end = /^zarn-bench-end \d+ (\d+) (\d+)$/.exec(line);
      return end ? [{ bytes: Number(end[1]), elapsedMs: Number(end[2]) }] : [];
    });
    return {
      door: door.name,
      load,
      floor,
      burst,
      starts,
      silent,
      delaysMs: ids.map((id) => probe.seen[id] ?? Number.POSITIVE_INFINITY),
      idleRssMb,
      afterRssMb,
      streamedBytesPerSecond: ends.map((end) => (end.bytes * 1000) / end.elapsedMs),
      agentsStarted: runs.filter((line) => line.startsWith('start ')).length,
    };
  } finally {
    await door.close();
    rmSync(home.home, { recursive: true, force: true });
  }
}

// --- the report ---------------------------------------------------------------------------------

const percent = (share: number) => `${(share * 100).toFixed(1)} %`;
const ms = (value: number) => (Number.isFinite(value) ? `${Math.round(value)} ms` : Number.isNaN(value) ? '—' : 'not seen');
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const ratio = (value: number, floor: number) => (floor > 0 && Number.isFinite(value / floor) ? `×${(value / floor).toFixed(2)}` : '');
const verdict = (met: boolean) => (met ? 'met' : 'MISSED');

const cores = (value: number) => `${value.toFixed(2)} cores`;

// The board's figures beside the bare page's, which show what the same bytes cost with no board.
function report(figures: Figures, bare: Figures): string {
  const { floor, burst, load } = figures;
  const worst = Math.max(...figures.delaysMs);
  const middle = median(figures.delaysMs);
  const bareWorst = Math.max(...bare.delaysMs);
  const bareMiddle = median(bare.delaysMs);
  const growth = figures.afterRssMb - figures.idleRssMb;
  const slowest = figures.streamedBytesPerSecond.length > 0 ? Math.min(...figures.streamedBytesPerSecond) : 0;
  const bareSlowest = bare.streamedBytesPerSecond.length > 0 ? Math.min(...bare.streamedBytesPerSecond) : 0;
  const rows: string[][] = [
    ['', 'no agents', 'bare page', 'burst', '× bare', 'target'],
    ['last line to tile, median', '', ms(bareMiddle), ms(middle), ratio(middle, bareMiddle), `< ${TARGETS.medianDelayMs} ms: ${verdict(middle < TARGETS.medianDelayMs)}`],
    ['last line to tile, worst', '', ms(bareWorst), ms(worst), ratio(worst, bareWorst), `< ${TARGETS.worstDelayMs} ms: ${verdict(worst < TARGETS.worstDelayMs)}`],
    ['click to handler, worst', ms(floor.worstClickMs), ms(bare.burst.worstClickMs), ms(burst.worstClickMs), ratio(burst.worstClickMs, bare.burst.worstClickMs), `< ${TARGETS.clickMs} ms: ${verdict(burst.worstClickMs < TARGETS.clickMs)}`],
    ['main thread in tasks > 50 ms', percent(floor.longTaskShare), percent(bare.burst.longTaskShare), percent(burst.longTaskShare), ratio(burst.longTaskShare, bare.burst.longTaskShare), `< ${percent(TARGETS.longTaskShare)}: ${verdict(burst.longTaskShare < TARGETS.longTaskShare)}`],
    ["page's main thread CPU", cores(floor.pageCpu), cores(bare.burst.pageCpu), cores(burst.pageCpu), ratio(burst.pageCpu, bare.burst.pageCpu), ''],
    [`page's main thread CPU, first ${STARTS_SECONDS} s`, '', cores(bare.starts.pageCpu), cores(figures.starts.pageCpu), ratio(figures.starts.pageCpu, bare.starts.pageCpu), ''],
    [`main thread in tasks > 50 ms, first ${STARTS_SECONDS} s`, '', percent(bare.starts.longTaskShare), percent(figures.starts.longTaskShare), '', ''],
    ["page's main thread CPU, agents silent", '', cores(bare.silent.pageCpu), cores(figures.silent.pageCpu), '', ''],
    ['core CPU', cores(floor.coreCpu), cores(bare.burst.coreCpu), cores(burst.coreCpu), ratio(burst.coreCpu, bare.burst.coreCpu), `< ${TARGETS.coreCpu}: ${verdict(burst.coreCpu < TARGETS.coreCpu)}`],
    ['core RSS, idle → after', `${figures.idleRssMb.toFixed(0)} MB`, `${bare.idleRssMb.toFixed(0)} → ${bare.afterRssMb.toFixed(0)} MB`, `${figures.afterRssMb.toFixed(0)} MB (+${growth.toFixed(0)})`, '', `< +${TARGETS.rssGrowthMb} MB: ${verdict(growth < TARGETS.rssGrowthMb)}`],
    ['bridge frames / s', floor.framesPerSecond.toFixed(0), bare.burst.framesPerSecond.toFixed(0), burst.framesPerSecond.toFixed(0), '', ''],
    ['agents started, slowest rate', '', `${bare.agentsStarted}, ${(bareSlowest / 1e6).toFixed(2)} MB/s`, `${figures.agentsStarted}, ${(slowest / 1e6).toFixed(2)} MB/s`, '', `${load.agents}, ${(load.bytesPerSecond / 1e6).toFixed(2)} MB/s`],
    ['measured over', ms(floor.windowMs), ms(bare.burst.windowMs), ms(burst.windowMs), '', ''],
  ];
  const widths = rows[0]!.map((_, column) => Math.max(...rows.map((row) => row[column]!.length)));
  const lines = rows.map((row) => row.map((cell, column) => cell.padEnd(widths[column]!)).join('   ').trimEnd());
  return [
    `${figures.door}: ${load.agents} agents × ${load.bytesPerSecond / 1e6} MB/s for ${STREAM_SECONDS} s into ${BOARD_CARDS} cards (load average ${loadavg()
      .map((value) => value.toFixed(1))
      .join(' ')})`,
    ...lines,
    '',
  ].join('\n');
}

it('keeps both doors responsive while agents stream into a large board', async () => {
  const doors: ('browser' | 'window')[] = process.env.DISPLAY ? ['browser', 'window'] : ['browser'];
  if (!process.env.DISPLAY) process.stdout.write('no display: the desktop window is not measured (run under xvfb-run)\n');
  // ZARN_BENCH_ONLY=window:20 (a door, a number of agents, or both) measures that part alone.
  const [onlyDoor, onlyAgents] = (process.env.ZARN_BENCH_ONLY ?? '').split(':');
  const wanted = (door: string, load: Load) =>
    (!onlyDoor || onlyDoor === door || onlyDoor === String(load.agents)) && (!onlyAgents || onlyAgents === String(load.agents));
  for (const load of LOADS) {
    for (const door of doors.filter((name) => wanted(name, load))) {
      const bare = await measure(door, load, 'bare');
      process.stdout.write(`${report(await measure(door, load, 'board'), bare)}\n`);
    }
  }
});

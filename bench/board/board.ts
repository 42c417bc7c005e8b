// The board under load: five agents, each streaming about 1 MB/s of output for ten seconds
// through the real core (`zarn serve`) into a board in chromium. Each agent is started the way a
// person starts it, with the "Start agent" button of its tile (the five pressed in one go), and
// ends with a marker line that carries the wall-clock time it was written; the page notes when
// that line shows in the tile.
//
// Printed for a board of 500 cards and, as the floor measured in the same run, for a board that
// holds only the five streaming cards:
// - the share of the page's main-thread time spent in tasks longer than 50 ms (chromium's long
//   tasks), from pressing Start until the last marker shows;
// - the delay from the marker line being written to its showing in the tile (worst and median);
// - to read those by: the main thread's whole busy share, the bridge's WebSocket frames and
//   bytes per second, the rate each agent really streamed, and how many agents started, wrote
//   their marker and had it shown (the agents note their start and marker in a file).
// Run by `make bench` (vitest.bench.config.ts); not part of `make test`.
import { chmodSync, copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { screenshotFolder, startServer, type Server } from '../../ui/e2e/support';
import { DevTools } from './devtools';

const STREAMING_AGENTS = 5;
const BYTES_PER_SECOND = 1_000_000;
const STREAM_SECONDS = 10;
const LOADED_BOARD_CARDS = 500;
const LONG_TASK_TARGET = 0.2;
const DELAY_TARGET_MS = 500;
const AGENT_NAME = 'zarn-bench-agent';
// The agent keeps its run open until this file appears in its folder (see stream-agent).
const RELEASE_FILE = 'zarn-bench-release';
// Where each agent notes its start and its marker line.
const RUNS_FILE = 'zarn-bench-runs';
// A marker not in its tile this long after the start counts as not seen: the stream's own ten
// seconds and half a minute more, which keeps a page that cannot keep up from stalling the run.
const MARKER_TIMEOUT_MS = STREAM_SECONDS * 1000 + 30_000;

interface Figures {
  cards: number;
  windowMs: number;
  longTaskShare: number;
  busyShare: number;
  framesPerSecond: number;
  frameCharsPerSecond: number;
  delaysMs: number[];
  streamedBytesPerSecond: number[];
  agentsStarted: number;
  markersWritten: number;
}

interface SeenMarker {
  delayMs: number;
  at: number; // performance.now() of the page
}

// What the page keeps for the harness: long tasks from the first moment, markers once watched.
interface BenchWindow {
  zarnBench: { longTasks: [number, number][]; seen: Record<string, SeenMarker>; frames: number; frameChars: number };
}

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
function boardCards(streamingIds: string[], total: number) {
  const cards = streamingIds.map((id, index) =>
    card(id, `Streaming task ${index + 1}`, {
      description: `stream ${BYTES_PER_SECOND} bytes/s for ${STREAM_SECONDS} s`,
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

function writeBoard(server: Server, projectPath: string, cards: unknown[]): void {
  const projectId = crypto.randomUUID();
  const settings = {
    projectName: 'bench',
    projectPath,
    defaultBranch: 'main',
    selectedAgentId: 'custom',
    agentCommandTemplate: `${AGENT_NAME} "{{prompt}}"`,
    openCodeModel: '',
    usesGit: false,
    notifyOnAgentComplete: false,
    autoQueue: true,
    maxParallelAgents: STREAMING_AGENTS,
    autoArchiveMergedPrs: true,
  };
  const state = { projects: [{ id: projectId, settings, cards, updatedAt: Date.now() }], activeProjectId: projectId };
  mkdirSync(server.dataDirectory, { recursive: true });
  writeFileSync(
    join(server.dataDirectory, 'zarn-board.json'),
    JSON.stringify({ 'zarn-board': JSON.stringify({ state, version: 0 }) }),
  );
}

function installAgent(server: Server): void {
  const tools = join(server.home, '.local', 'bin');
  mkdirSync(tools, { recursive: true });
  copyFileSync(join(__dirname, 'stream-agent'), join(tools, AGENT_NAME));
  chmodSync(join(tools, AGENT_NAME), 0o755);
}

function storedColumns(server: Server, ids: string[]): string[] {
  const file = JSON.parse(readFileSync(join(server.dataDirectory, 'zarn-board.json'), 'utf8')) as Record<string, string>;
  const state = JSON.parse(file['zarn-board'] ?? '{}').state as { projects: { cards: { id: string; columnId: string }[] }[] };
  const cards = state.projects.flatMap((project) => project.cards);
  return ids.map((id) => cards.find((candidate) => candidate.id === id)?.columnId ?? 'gone');
}

function recordLongTasks(): void {
  const bench = { longTasks: [] as [number, number][], seen: {}, frames: 0, frameChars: 0 };
  (window as unknown as BenchWindow).zarnBench = bench;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', (event) => {
        bench.frames += 1;
        bench.frameChars += typeof event.data === 'string' ? event.data.length : 0;
      });
    }
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) bench.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
}

// Watches the tiles of the given cards for their marker line; each is noted once.
function watchMarkers(cardIds: string[]): void {
  const bench = (window as unknown as BenchWindow).zarnBench;
  const marker = /zarn-bench-end (\d+) \d+ \d+/;
  const check = () => {
    for (const cardId of cardIds) {
      if (bench.seen[cardId]) continue;
      const found = marker.exec(document.getElementById(`zarn-card-${cardId}`)?.textContent ?? '');
      if (!found) continue;
      bench.seen[cardId] = {
        delayMs: Date.now() - Number(found[1]),
        at: performance.now(),
      };
    }
  };
  new MutationObserver(check).observe(document.body, { childList: true, subtree: true, characterData: true });
}

// All five at once, in the page: a click sent from outside would wait for the page's attention,
// and the first agents' output would then decide when the last ones start.
function pressStartButtons(cardIds: string[]): number {
  const pressedAt = performance.now();
  for (const cardId of cardIds) {
    const buttons = document.getElementById(`zarn-card-${cardId}`)?.querySelectorAll('button') ?? [];
    const start = [...buttons].find((button) => button.textContent?.trim() === 'Start agent');
    if (!start) throw new Error(`no Start agent button on the tile of ${cardId}`);
    start.click();
  }
  return pressedAt;
}

function startButtonsShown(cardIds: string[]): boolean {
  return cardIds.every((cardId) =>
    [...(document.getElementById(`zarn-card-${cardId}`)?.querySelectorAll('button') ?? [])].some(
      (button) => button.textContent?.trim() === 'Start agent',
    ),
  );
}

function overlapMs(tasks: [number, number][], from: number, to: number): number {
  return tasks.reduce((sum, [start, duration]) => sum + Math.max(0, Math.min(to, start + duration) - Math.max(from, start)), 0);
}

// Polls until `check` holds; false when it still does not after the time given.
async function eventually(timeoutMs: number, check: () => Promise<boolean>): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  return true;
}

async function until(what: string, timeoutMs: number, check: () => Promise<boolean>): Promise<void> {
  if (!(await eventually(timeoutMs, check))) throw new Error(`timed out waiting for ${what}`);
}

async function measure(totalCards: number, screenshot?: string): Promise<Figures> {
  const server = await startServer();
  const browser = DevTools.launch();
  try {
    const projectPath = join(server.home, 'projects', 'bench');
    mkdirSync(projectPath, { recursive: true });
    writeFileSync(join(projectPath, 'README.md'), '# bench\n');
    installAgent(server);
    const streamingIds = Array.from({ length: STREAMING_AGENTS }, () => crypto.randomUUID());
    writeBoard(server, projectPath, boardCards(streamingIds, totalCards));

    const tab = await browser.openTab({ width: 1600, height: 1000 });
    await browser.send('Page.enable', {}, tab);
    await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${recordLongTasks.toString()})()` }, tab);
    await browser.send('Page.navigate', { url: server.address }, tab);
    await until("the streaming cards' Start agent buttons", 30_000, () => browser.evaluate(tab, startButtonsShown, streamingIds));
    await browser.evaluate(tab, watchMarkers, streamingIds);
    await browser.send('Performance.enable', {}, tab);
    const busySeconds = async () => {
      const { metrics } = (await browser.send('Performance.getMetrics', {}, tab)) as { metrics: { name: string; value: number }[] };
      return metrics.find((metric) => metric.name === 'TaskDuration')?.value ?? 0;
    };
    const readBench = () => browser.evaluate(tab, () => (window as unknown as BenchWindow).zarnBench, null);

    // The page reads the board and scans for agent tools (a login shell) as it opens; pressing
    // Start before that is over would count start-up work as the stream's.
    await eventually(20_000, async () => {
      const before = await busySeconds();
      await new Promise((resolve) => setTimeout(resolve, 500));
      return (await busySeconds()) - before < 0.05;
    });
    const busyBefore = await busySeconds();
    const from = await browser.evaluate(tab, pressStartButtons, streamingIds);
    const allSeen = await eventually(MARKER_TIMEOUT_MS, async () => Object.keys((await readBench()).seen).length === STREAMING_AGENTS);
    const busyAfter = await busySeconds();
    const bench = await readBench();
    const to = allSeen
      ? Math.max(...Object.values(bench.seen).map((marker) => marker.at))
      : await browser.evaluate(tab, () => performance.now(), null);
    if (screenshot) {
      const { data } = await browser.send('Page.captureScreenshot', { format: 'png' }, tab);
      mkdirSync(screenshotFolder, { recursive: true });
      writeFileSync(join(screenshotFolder, screenshot), Buffer.from(data as string, 'base64'));
    }

    // Every run must still end the ordinary way, each card in review; a page that never caught
    // up with the stream is already reported as missing its targets.
    writeFileSync(join(projectPath, RELEASE_FILE), '');
    if (allSeen) {
      await until('every streaming card in review', 30_000, async () =>
        storedColumns(server, streamingIds).every((column) => column === 'in-review'),
      );
    }

    const markers = streamingIds.map((id) => bench.seen[id]);
    const runs = readFileSync(join(projectPath, RUNS_FILE), 'utf8').split('\n');
    const ends = runs.flatMap((line) => {
      const end = /^zarn-bench-end \d+ (\d+) (\d+)$/.exec(line);
      return end ? [{ bytes: Number(end[1]), elapsedMs: Number(end[2]) }] : [];
    });
    const windowMs = to - from;
    return {
      cards: totalCards,
      windowMs,
      longTaskShare: overlapMs(bench.longTasks, from, to) / windowMs,
      busyShare: ((busyAfter - busyBefore) * 1000) / windowMs,
      framesPerSecond: (bench.frames * 1000) / windowMs,
      frameCharsPerSecond: (bench.frameChars * 1000) / windowMs,
      delaysMs: markers.map((marker) => marker?.delayMs ?? Number.POSITIVE_INFINITY),
      streamedBytesPerSecond: ends.map((end) => (end.bytes * 1000) / end.elapsedMs),
      agentsStarted: runs.filter((line) => line.startsWith('start ')).length,
      markersWritten: ends.length,
    };
  } finally {
    await browser.close();
    await server.stop();
  }
}

const percent = (share: number) => `${(share * 100).toFixed(1)} %`;
const milliseconds = (value: number) =>
  Number.isFinite(value) ? `${Math.round(value)} ms` : `not seen in ${MARKER_TIMEOUT_MS / 1000} s`;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const ratio = (value: number, floor: number) => (floor > 0 && Number.isFinite(value / floor) ? (value / floor).toFixed(2) : '—');
const runCounts = (figures: Figures) =>
  `${figures.agentsStarted}, ${figures.markersWritten}, ${figures.delaysMs.filter(Number.isFinite).length}`;
const bridgeRate = (figures: Figures) =>
  `${Math.round(figures.framesPerSecond)}/s, ${(figures.frameCharsPerSecond / 1e6).toFixed(1)} MB/s`;
const slowestRate = (rates: number[]) => (rates.length > 0 ? `${(Math.min(...rates) / 1e6).toFixed(2)} MB/s` : '—');
const verdict = (met: boolean) => (met ? 'met' : 'MISSED');

function report(floor: Figures, loaded: Figures): string {
  const rows: [string, string, string, string, string][] = [
    ['', `${floor.cards} cards`, `${loaded.cards} cards`, 'ratio', 'target'],
    [
      'long tasks (> 50 ms)',
      percent(floor.longTaskShare),
      percent(loaded.longTaskShare),
      ratio(loaded.longTaskShare, floor.longTaskShare),
      `< 20 %: ${verdict(loaded.longTaskShare < LONG_TASK_TARGET)}`,
    ],
    [
      'last line to tile, worst',
      milliseconds(Math.max(...floor.delaysMs)),
      milliseconds(Math.max(...loaded.delaysMs)),
      ratio(Math.max(...loaded.delaysMs), Math.max(...floor.delaysMs)),
      `< 500 ms: ${verdict(Math.max(...loaded.delaysMs) < DELAY_TARGET_MS)}`,
    ],
    [
      'last line to tile, median',
      milliseconds(median(floor.delaysMs)),
      milliseconds(median(loaded.delaysMs)),
      ratio(median(loaded.delaysMs), median(floor.delaysMs)),
      '',
    ],
    [
      'main thread busy',
      percent(floor.busyShare),
      percent(loaded.busyShare),
      ratio(loaded.busyShare, floor.busyShare),
      '',
    ],
    [
      'streamed per agent, slowest',
      slowestRate(floor.streamedBytesPerSecond),
      slowestRate(loaded.streamedBytesPerSecond),
      '',
      `${(BYTES_PER_SECOND / 1e6).toFixed(2)} MB/s asked`,
    ],
    [
      'agents started, markers written, shown',
      runCounts(floor),
      runCounts(loaded),
      '',
      `${STREAMING_AGENTS} each`,
    ],
    ['bridge frames received', bridgeRate(floor), bridgeRate(loaded), '', ''],
    ['measured over', milliseconds(floor.windowMs), milliseconds(loaded.windowMs), '', ''],
  ];
  const widths = [0, 1, 2, 3, 4].map((column) => Math.max(...rows.map((row) => row[column]!.length)));
  const lines = rows.map((row) => row.map((cell, column) => cell.padEnd(widths[column]!)).join('   ').trimEnd());
  return [
    `board under load: ${STREAMING_AGENTS} agents streaming ${BYTES_PER_SECOND / 1e6} MB/s each for ${STREAM_SECONDS} s`,
    ...lines,
  ].join('\n');
}

it('keeps the board responsive while five agents stream', async () => {
  const floor = await measure(STREAMING_AGENTS);
  const loaded = await measure(LOADED_BOARD_CARDS, 'bench-board.png');
  process.stdout.write(`${report(floor, loaded)}\n`);
});

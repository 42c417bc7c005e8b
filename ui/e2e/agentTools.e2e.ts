// The real agent tools, installed from the npm registry at pinned versions
// (scripts/install-agent-tools), each run through `execute_agent_task` exactly as a card starts
// them (the preset's template, the board's prompt and command line) against the stand-in model
// server of tests/model-servers, inside a network namespace with only loopback. Per tool: its
// flags are accepted, the file it writes with its own file tool lands in the card's worktree, the
// run completes, attached files reach the model, and a refused key fails the run promptly with
// the tool's own words. Aider and Cursor CLI are not on the registry: fakes that take only their
// documented flags stand in. One journey runs Claude Code from the page.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AGENT_PRESETS } from '../src/agents/presets';
import { buildAgentPrompt, buildCommandLine } from '../src/engine/text';
import { createProject, eventually, gitIdentity, openBoardPage, runGit, seedBoard, storedCard } from './project';
import { launchBrowser, startServer, zarnBinary, type Server } from './support';

const repo = resolve(__dirname, '../..');
const servers = join(repo, 'tests/model-servers');
const runIsolated = join(servers, 'run-isolated');

type Setups = {
  agentEnvironment(tool: string, options: { base: string; home: string; key?: string }): Record<string, string>;
  quietEnvironment(home: string): Record<string, string>;
};
type ServerModule = { WRITTEN_FILE: string; WRITTEN_TEXT: string; FINAL_TEXT: string; USAGE: { input: number; output: number } };

interface ToolCase {
  id: string;
  // Whether the stand-in server can play the whole task (Amp's own service is not public).
  completes: boolean;
  // Which usage figures the tool's machine-readable output gives "agent-complete".
  reports: readonly ('tokens' | 'cost')[];
  // What of an attached file reaches the model: its text (the tool reads "@path") or its path.
  attachedReaches: 'text' | 'path';
  // The tool's own words for a refused key, and how long the failed run may take: only Claude
  // Code has a setting that cuts its retries short, the others are bounded loosely.
  refusal: RegExp;
  refusalSeconds: number;
}

const TOOLS: readonly ToolCase[] = [
  // Left to retry, Claude Code takes some three minutes to give up on a refused key.
  { id: 'claude', completes: true, reports: ['tokens', 'cost'], attachedReaches: 'text', refusal: /Invalid API key/, refusalSeconds: 60 },
  { id: 'codex', completes: true, reports: ['tokens'], attachedReaches: 'path', refusal: /401 Unauthorized/, refusalSeconds: 60 },
  { id: 'opencode', completes: true, reports: ['tokens'], attachedReaches: 'path', refusal: /Incorrect API key provided/, refusalSeconds: 200 },
  { id: 'gemini', completes: true, reports: ['tokens'], attachedReaches: 'text', refusal: /API key not valid/, refusalSeconds: 200 },
  { id: 'copilot', completes: true, reports: [], attachedReaches: 'path', refusal: /Authentication failed with provider/, refusalSeconds: 200 },
  { id: 'amp', completes: false, reports: [], attachedReaches: 'path', refusal: /Invalid or missing API key/, refusalSeconds: 60 },
];

const ATTACHED_TEXT = 'attached-notes-text-4127';

interface RunResult {
  complete: { success: boolean; message: string; has_changes: boolean };
  output: string;
  requests: { path: string; key: string; body: unknown }[];
  seconds: number;
  isolation: string;
  worktree: string;
}

let toolsFolder = '';
let setups: Setups;
let serverModule: ServerModule;
const scratch = mkdtempSync(join(tmpdir(), 'zarn-agent-tools-'));

function installedTools(): string {
  const given = process.env.ZARN_AGENT_TOOLS;
  if (given) return given;
  return execFileSync(join(repo, 'scripts/install-agent-tools'), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();
}

function makeProject(name: string): string {
  const path = join(scratch, name, 'project');
  mkdirSync(path, { recursive: true });
  writeFileSync(join(path, 'notes.md'), `${ATTACHED_TEXT}\n`);
  runGit(path, ['init', '--quiet', '--initial-branch=main']);
  runGit(path, ['add', '--all']);
  runGit(path, ['commit', '--quiet', '-m', 'Notes']);
  return path;
}

// Only what a run needs, never this process's own environment: no real key or endpoint leaks in.
function baseEnvironment(extraPath: string): Record<string, string> {
  return {
    PATH: `${extraPath}:${join(toolsFolder, 'node_modules/.bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    LANG: 'C.UTF-8',
    SHELL: '/bin/sh',
    ...gitIdentity,
  };
}

function spawnCollect(command: string, args: string[], env: Record<string, string>, input: string, timeoutMs: number) {
  return new Promise<{ stdout: string; stderr: string; code: number | null }>((done) => {
    const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk: Buffer) => (stdout += chunk.toString()));
    child.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    const timer = setTimeout(() => process.kill(-child.pid!, 'SIGKILL'), timeoutMs);
    child.on('close', (code) => {
      clearTimeout(timer);
      done({ stdout, stderr, code });
    });
    child.stdin.end(input);
  });
}

// One card's run through the core, as the engine starts it: resolve the workspace, build the
// prompt and command line from the preset, then `zarn call execute_agent_task` until
// "agent-complete", all beside the stand-in server in the isolated network.
async function runTool(
  tool: string,
  options: { key: string; port: number; template?: string; extraPath?: string; idleTimeoutSeconds?: number },
): Promise<RunResult> {
  const name = `${tool}-${options.key}`;
  const project = makeProject(name);
  const home = join(scratch, name, 'home');
  const cardId = `conform-${tool}`;
  const base = `http://127.0.0.1:${options.port}`;
  const env = {
    ...baseEnvironment(options.extraPath ?? ''),
    ...setups.agentEnvironment(tool, { base, home, key: options.key }),
    ZARN_DATA_DIR: join(home, 'zarn-data'),
    TMPDIR: join(home, 'tmp'),
  };
  mkdirSync(env.TMPDIR, { recursive: true });
  const paths = JSON.parse(
    execFileSync(zarnBinary, ['call', 'resolve_workspace_paths_command', '-'], {
      env,
      input: JSON.stringify({ projectPath: project, cardId }),
      encoding: 'utf8',
    }),
  ) as { worktree_path: string; agent_workspace: string };
  const workspace = paths.agent_workspace;
  const preset = AGENT_PRESETS.find((entry) => entry.id === tool);
  const template = options.template ?? preset!.template;
  const attached = [join(workspace, 'notes.md')];
  const request = {
    cardId,
    projectPath: project,
    branchName: `zarn/${cardId}`,
    baseBranch: 'main',
    agentCommand: buildCommandLine(template, template.includes('{{files}}') ? attached : [], workspace),
    agentPrompt: buildAgentPrompt({
      taskText: `Write ${serverModule.WRITTEN_FILE} with your file tool.`,
      workspace,
      usesGit: true,
      attachedFiles: template.includes('{{files}}') ? [] : attached,
    }),
    agentBinary: preset?.binary ?? template.split(' ')[0]!,
    ...(options.idleTimeoutSeconds === undefined ? {} : { idleTimeoutSeconds: options.idleTimeoutSeconds }),
  };
  const record = join(scratch, name, 'requests.jsonl');
  writeFileSync(record, '');
  const started = Date.now();
  const result = await spawnCollect(
    runIsolated,
    [record, String(options.port), zarnBinary, 'call', 'execute_agent_task', '-', '--follow', 'agent-complete'],
    env,
    JSON.stringify(request),
    280_000,
  );
  const seconds = (Date.now() - started) / 1000;
  const events = result.stdout
    .split('\n')
    .filter((line) => line.startsWith('{'))
    .map((line) => JSON.parse(line) as { event: string; payload: Record<string, unknown> });
  const complete = events.find((event) => event.event === 'agent-complete')?.payload as RunResult['complete'] | undefined;
  if (!complete) throw new Error(`${tool}: no agent-complete\n${result.stdout}\n${result.stderr}`);
  return {
    complete,
    output: events
      .filter((event) => event.event === 'agent-output')
      .map((event) => String(event.payload.line))
      .join(''),
    requests: readFileSync(record, 'utf8')
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line) as RunResult['requests'][number]),
    seconds,
    isolation: /run-isolated: (.*)/.exec(result.stderr)?.[1] ?? 'unknown',
    worktree: paths.worktree_path,
  };
}

const runs = new Map<string, RunResult>();
const refusals = new Map<string, RunResult>();

beforeAll(async () => {
  toolsFolder = installedTools();
  setups = (await import(pathToFileURL(join(servers, 'agent-setups.mjs')).href)) as Setups;
  serverModule = (await import(pathToFileURL(join(servers, 'server.mjs')).href)) as ServerModule;
  // Side by side: each run has a network of its own, so one port serves all.
  const port = 47300;
  await Promise.all(
    TOOLS.flatMap((tool) => [
      runTool(tool.id, { key: 'sk-standin-good', port }).then((result) => runs.set(tool.id, result)),
      runTool(tool.id, { key: 'rejected-standin', port }).then((result) => refusals.set(tool.id, result)),
    ]),
  );
}, 300_000);

afterAll(() => rmSync(scratch, { recursive: true, force: true }));

describe.each(TOOLS)('$id, the real tool', (tool) => {
  const run = () => runs.get(tool.id)!;
  const refused = () => refusals.get(tool.id)!;
  const bodies = () => run().requests.map((request) => JSON.stringify(request.body)).join('\n');

  it('runs where no traffic can leave the machine', () => {
    expect(run().isolation).toBe('namespace');
  });

  it('accepts the flags of its preset and reaches the model server with the key it was given', () => {
    expect(run().output).not.toMatch(/unknown option|unrecognized|unexpected argument|invalid choice/i);
    expect(run().requests.length).toBeGreaterThan(0);
    expect(run().requests.every((request) => request.key === 'sk-standin-good')).toBe(true);
  });

  it.runIf(tool.completes)('completes the task, writing the file into the card worktree with its own tool', () => {
    expect(run().complete, run().output).toMatchObject({ success: true, has_changes: true });
    expect(readFileSync(join(run().worktree, serverModule.WRITTEN_FILE), 'utf8')).toBe(serverModule.WRITTEN_TEXT);
    expect(run().output).toContain(serverModule.FINAL_TEXT);
  });

  it.runIf(tool.completes)('hands the attached file to the model', () => {
    const expected = tool.attachedReaches === 'text' ? ATTACHED_TEXT : join(run().worktree, 'notes.md');
    expect(bodies()).toContain(expected);
  });

  it('fails promptly on a refused key, with the tool its own words', () => {
    expect(refused().complete.success).toBe(false);
    expect(`${refused().output}\n${refused().complete.message}`).toMatch(tool.refusal);
    expect(refused().seconds).toBeLessThan(tool.refusalSeconds);
    expect(existsSync(join(refused().worktree, serverModule.WRITTEN_FILE))).toBe(false);
  });

  // Summed over the run's requests, so at least one answer's worth of the stand-in's figures.
  it.runIf(tool.reports.includes('tokens'))('reports the tokens the model server counted', () => {
    const complete = run().complete as Record<string, unknown>;
    expect(complete.input_tokens).toBeGreaterThanOrEqual(serverModule.USAGE.input);
    expect(complete.output_tokens).toBeGreaterThanOrEqual(serverModule.USAGE.output);
  });

  it.runIf(tool.reports.includes('cost'))('reports the cost of the run', () => {
    expect((run().complete as Record<string, unknown>).cost_usd).toBeGreaterThan(0);
  });
});

// A model server that takes the request and never answers: the run ends by itself once the tool
// has printed nothing for the project's limit, its whole tree with it.
describe('a run whose model never answers', () => {
  it('is stopped after the silent stretch with the reason', async () => {
    const silent = await runTool('claude', { key: 'silent-standin', port: 47301, idleTimeoutSeconds: 5 });
    expect(silent.requests.length).toBeGreaterThan(0);
    expect(silent.complete).toMatchObject({ success: false, message: 'Stopped: no output from the agent for 5 seconds.' });
    expect(silent.seconds).toBeLessThan(60);
  }, 120_000);
});

// What each installed version's own help lists: every flag a preset passes (with its model flag),
// and for Amp the modes it offers. Amp's allow-all flag is accepted but not listed, so the runs
// above speak for Amp's flags.
describe('the presets against the installed tools\' help', () => {
  const HELP: Record<string, string[]> = {
    claude: ['--help'],
    codex: ['exec', '--help'],
    opencode: ['run', '--help'],
    gemini: ['--help'],
    copilot: ['--help'],
    amp: ['--help'],
  };
  // Flags a tool accepts without listing them, kept because older versions know only them.
  const HIDDEN_ALIASES: Record<string, string[]> = { opencode: ['--dangerously-skip-permissions'] };
  const helps = new Map<string, string>();

  beforeAll(async () => {
    await Promise.all(
      Object.entries(HELP).map(async ([tool, args]) => {
        const home = join(scratch, `help-${tool}`);
        const env = { ...baseEnvironment(''), ...setups.quietEnvironment(home) };
        mkdirSync(home, { recursive: true });
        const bin = join(toolsFolder, 'node_modules/.bin', tool);
        const result = await spawnCollect(bin, args, env, '', 60_000);
        helps.set(tool, `${result.stdout}\n${result.stderr}`);
      }),
    );
  }, 90_000);

  it.each(['claude', 'codex', 'opencode', 'gemini', 'copilot'])('%s lists every flag of its preset', (tool) => {
    const preset = AGENT_PRESETS.find((entry) => entry.id === tool)!;
    const flags = [...preset.template.matchAll(/(?:^|\s)(--[A-Za-z][\w-]*)/g)]
      .map((match) => match[1]!)
      .filter((flag) => !HIDDEN_ALIASES[tool]?.includes(flag));
    if (preset.modelFlag) flags.push(`--${preset.modelFlag}`);
    expect(flags.length).toBeGreaterThan(0);
    for (const flag of flags) expect(helps.get(tool), flag).toMatch(new RegExp(`${flag}\\b`));
  });

  it('amp offers exactly the modes its help lists', () => {
    const listed = /--mode <value>\s+Set the agent mode \(([^)]*)\)/.exec(helps.get('amp') ?? '')?.[1];
    expect(listed, helps.get('amp')).toBeDefined();
    const modes = listed!
      .split(',')
      .map((mode) => mode.trim())
      .filter((mode) => /^[a-z]+$/.test(mode));
    const amp = AGENT_PRESETS.find((entry) => entry.id === 'amp')!;
    expect(amp.models!.map((model) => model.value).filter((value) => value !== '')).toEqual(modes);
  });
});

// Fakes that take only the documented flags of tools the registry does not have.
describe.each(['aider', 'cursor'])('%s, a fake with its documented flags', (id) => {
  it('accepts the preset and writes the file with the attached one in view', async () => {
    const preset = AGENT_PRESETS.find((entry) => entry.id === id)!;
    const bin = join(scratch, `fake-${id}-bin`);
    mkdirSync(bin, { recursive: true });
    copyFileSync(join(repo, 'tests/fixtures', preset.binary), join(bin, preset.binary));
    chmodSync(join(bin, preset.binary), 0o755);
    const result = await runTool(id, { key: `fake-${id}`, port: 47300, template: preset.template, extraPath: bin });
    expect(result.complete, result.output).toMatchObject({ success: true, has_changes: true });
    const written = readFileSync(join(result.worktree, 'conformance.txt'), 'utf8');
    expect(written).toContain(join(result.worktree, 'notes.md'));
  });
});

describe('Claude Code from the page', () => {
  let server: Server;
  let browser: Browser;
  let closeBrowser: () => Promise<void>;
  let page: Page;
  let record: string;
  let stopModelServer: () => void;

  beforeAll(async () => {
    // The page's own server must be reachable from the browser, so this journey keeps the
    // machine's network and relies on the proxies and base URLs all naming 127.0.0.1.
    record = join(scratch, 'page-requests.jsonl');
    const { startServer: startModelServer } = (await import(pathToFileURL(join(servers, 'server.mjs')).href)) as {
      startServer(options: { record: string }): Promise<{ address(): { port: number }; close(): void }>;
    };
    const modelServer = await startModelServer({ record });
    stopModelServer = () => modelServer.close();
    const base = `http://127.0.0.1:${modelServer.address().port}`;
    const claudeHome = join(scratch, 'page-claude');
    const environment = {
      ...baseEnvironment(''),
      ...setups.agentEnvironment('claude', { base, home: claudeHome, key: 'sk-standin-good' }),
    };
    for (const name of ['HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) {
      delete (environment as Record<string, string>)[name];
    }
    for (const name of ['ANTHROPIC_API_KEY', 'ANTHROPIC_AUTH_TOKEN', 'ANTHROPIC_BASE_URL', 'CLAUDE_CODE_USE_BEDROCK', 'CLAUDE_CODE_USE_VERTEX']) {
      delete process.env[name];
    }
    Object.assign(process.env, environment);
    server = await startServer();
    ({ browser, close: closeBrowser } = await launchBrowser());
  }, 120_000);

  afterAll(async () => {
    await closeBrowser?.();
    await server?.stop();
    stopModelServer?.();
  });

  it('starts a Claude card with an attached file and it lands in In Review with the file written', async () => {
    const project = createProject(server);
    writeFileSync(join(project.path, 'notes.md'), `${ATTACHED_TEXT}\n`);
    project.git('add', 'notes.md');
    project.git('commit', '--quiet', '-m', 'Notes');
    const { cardIds } = seedBoard(server, [
      {
        path: project.path,
        // Unconfined as the conformance runs above: the tools inside the confinement are not yet
        // part of this suite.
        settings: { selectedAgentId: 'claude', agentCommandTemplate: AGENT_PRESETS[0]!.template, confineAgents: false },
        cards: [{ title: 'Write the conformance file', attachedFiles: [join(project.path, 'notes.md')] }],
      },
    ]);
    const cardId = cardIds[0]![0]!;
    page = await openBoardPage(browser, server);
    const tile = page.locator(`#zarn-card-${cardId}`);
    await tile.getByRole('button', { name: 'Start agent', exact: true }).click();
    await eventually(() => storedCard(server, cardId)?.columnId, 120_000).toBe('in-review');
    const card = storedCard(server, cardId)!;
    expect(card.agentLog).toContain(serverModule.FINAL_TEXT);
    expect(readFileSync(join(card.worktreePath!, serverModule.WRITTEN_FILE), 'utf8')).toBe(serverModule.WRITTEN_TEXT);
    expect(readFileSync(record, 'utf8')).toContain(ATTACHED_TEXT);
    expect(card.costUsd).toBeGreaterThan(0);
    expect(card.tokensUsed).toBeGreaterThanOrEqual(serverModule.USAGE.input + serverModule.USAGE.output);
  }, 150_000);
});

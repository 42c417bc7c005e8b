#!/usr/bin/env node
// Records what each installed agent tool really prints when its key is refused (against the
// stand-in model server) and when it has no sign-in at all, into
// tests/fixtures/agent-errors/<tool>-<version>.txt. Run it after changing a pinned version:
//   node tests/model-servers/capture-agent-errors.mjs "$(scripts/install-agent-tools)"
// Temporary folders only; every proxy points at 127.0.0.1, so nothing leaves the machine.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { agentEnvironment, quietEnvironment } from './agent-setups.mjs';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, '../fixtures/agent-errors');
const PROMPT = 'Say hello.';

// The headless command line of each tool, as its preset runs it.
const RUNS = {
  claude: { args: ['-p', PROMPT, '--permission-mode', 'acceptEdits'], env: { CLAUDE_CODE_MAX_RETRIES: '0' } },
  codex: { args: ['exec', '--dangerously-bypass-approvals-and-sandbox', '--skip-git-repo-check', PROMPT] },
  opencode: { args: ['run', PROMPT, '--dangerously-skip-permissions'] },
  gemini: { args: ['--approval-mode=yolo', '--skip-trust', '-p', PROMPT] },
  copilot: { args: ['-p', PROMPT, '--allow-all-tools', '--no-ask-user'] },
  amp: { args: ['--dangerously-allow-all', '-x', PROMPT] },
};

// Further cases a tool has: a name, the key, and the arguments and variables that differ.
const EXTRA_CASES = {
  // Gemini CLI without --skip-trust in a new folder; Codex with Rust backtraces on.
  gemini: [{ name: 'untrusted-folder', key: 'standin-key', args: ['--approval-mode=yolo', '-p', PROMPT] }],
  codex: [{ name: 'rejected-key-with-backtrace', key: 'rejected-capture-key', env: { RUST_BACKTRACE: '1' } }],
};

function run(command, args, { cwd, env, timeoutMs = 120000 }) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const started = Date.now();
    const timer = setTimeout(() => process.kill(-child.pid, 'SIGKILL'), timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ output, code: code ?? signal, seconds: Math.round((Date.now() - started) / 1000) });
    });
  });
}

async function capture(toolsDir, tool, base) {
  const bin = join(toolsDir, 'node_modules/.bin', tool);
  const scratch = mkdtempSync(join(tmpdir(), `zarn-capture-${tool}-`));
  try {
    const versionHome = join(scratch, 'version-home');
    const version = (await run(bin, ['--version'], { cwd: scratch, env: { ...process.env, ...agentEnvironment(tool, { base, home: versionHome }) } }))
      .output.split('\n').map((line) => line.trim()).find((line) => /\d+\.\d+/.test(line))
      ?.match(/\d+\.\d+\.\d+(?:-[\w.]+)?/)?.[0] ?? 'unknown';
    const sections = [];
    const cases = [
      { name: 'rejected-key', key: 'rejected-capture-key' },
      { name: 'not-logged-in', key: undefined },
      ...(EXTRA_CASES[tool] ?? []),
    ];
    for (const { name, key, args = RUNS[tool].args, env: extra = {} } of cases) {
      const home = join(scratch, name);
      const workspace = join(scratch, `${name}-work`);
      mkdirSync(workspace, { recursive: true });
      // Not logged in: the tool as a new user has it, with no configuration and every proxy closed.
      const setup = key === undefined ? quietEnvironment(home) : agentEnvironment(tool, { base, home, key });
      const env = { PATH: process.env.PATH, ...setup, ...RUNS[tool].env, ...extra };
      // A login flow waits for a pasted code for ever: what it printed by then is what counts.
      const result = await run(bin, args, { cwd: workspace, env, timeoutMs: key === undefined ? 45000 : 120000 });
      sections.push(`## ${name} (exit ${result.code}, ${result.seconds} s)\n${result.output.replaceAll(scratch, '<tmp>').replaceAll(toolsDir, '<tools>').trimEnd()}\n`);
    }
    const file = join(fixtures, `${tool}-${version}.txt`);
    writeFileSync(file, `# ${tool} ${version}: ${RUNS[tool].args.join(' ')}\n${sections.join('\n')}`);
    return file;
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

const toolsDir = process.argv[2];
if (!toolsDir) {
  console.error('usage: capture-agent-errors.mjs TOOLS_DIR [TOOL...]');
  process.exit(2);
}
const chosen = process.argv.slice(3).length > 0 ? process.argv.slice(3) : Object.keys(RUNS);
mkdirSync(fixtures, { recursive: true });
const recordDir = mkdtempSync(join(tmpdir(), 'zarn-capture-record-'));
const server = await startServer({ record: join(recordDir, 'requests.jsonl') });
const base = `http://127.0.0.1:${server.address().port}`;
const files = await Promise.all(chosen.map((tool) => capture(toolsDir, tool, base)));
server.close();
rmSync(recordDir, { recursive: true, force: true });
for (const file of files) console.log(file);

// Fixtures shared by the board journeys: a temporary git project made from the demo calculator
// (optionally with a local bare `origin`), fake tools in the server's HOME, a board store file
// seeded before the page first opens, and the page itself.
//
// Order matters: the server reads "zarn-board.json" once, on the page's first request for it, so
// `seedBoard` must run after `startBoardServer` and before `openBoardPage`. Git identity goes
// through the environment (never the developer's config) and must be in place before the server
// starts, since the core commits with it when it merges.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { chmodSync, cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { expect } from 'vitest';
import { defaultSettings } from '../src/board/operations';
import { BOARD_KEY, BOARD_STORE_FILE, persistedText, storedState } from '../src/board/persistence';
import type { BoardState, Card, Project, ProjectSettings } from '../src/board/types';
import { startServer, type Server } from './support';

export const gitIdentity: Readonly<Record<string, string>> = {
  GIT_AUTHOR_NAME: 'Zarn Test',
  GIT_AUTHOR_EMAIL: 'zarn@example.invalid',
  GIT_COMMITTER_NAME: 'Zarn Test',
  GIT_COMMITTER_EMAIL: 'zarn@example.invalid',
  GIT_CONFIG_NOSYSTEM: '1',
};

// Starts `zarn serve` with the git identity in its environment (and in this process's, for the
// fixtures' own git runs).
export async function startBoardServer(): Promise<Server> {
  Object.assign(process.env, gitIdentity);
  return startServer();
}

// Scans, git and login shells take seconds on a loaded machine.
export function eventually<T>(read: () => T | Promise<T>, timeout = 20_000) {
  return expect.poll(read, { timeout, interval: 100 });
}

export interface TestProject {
  path: string;
  // The bare repository the project pushes to, when asked for.
  origin?: string;
  git(...args: string[]): string;
}

export function runGit(cwd: string, args: string[]): string {
  return execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, ...gitIdentity, GIT_CONFIG_GLOBAL: '/dev/null' },
  }).trim();
}

const demoProject = resolve(__dirname, '../../demo-projects/calculator');

// A copy of the demo calculator under the server's HOME, a git repository on "main" with one
// commit; with `origin`, a bare repository beside it holds that commit as origin/main.
export function createProject(server: Server, options: { name?: string; origin?: boolean } = {}): TestProject {
  const name = options.name ?? 'calculator';
  const path = join(server.home, 'projects', name);
  cpSync(demoProject, path, { recursive: true });
  const git = (...args: string[]) => runGit(path, args);
  git('init', '--quiet', '--initial-branch=main');
  git('add', '--all');
  git('commit', '--quiet', '-m', 'The calculator');
  if (!options.origin) return { path, git };
  const origin = join(server.home, 'remotes', `${name}.git`);
  mkdirSync(origin, { recursive: true });
  runGit(origin, ['init', '--quiet', '--bare', '--initial-branch=main']);
  git('remote', 'add', 'origin', origin);
  git('push', '--quiet', '--set-upstream', 'origin', 'main');
  return { path, origin, git };
}

// The server's login shell finds tools in HOME/.local/bin before anything else on PATH.
export function toolFolder(server: Server): string {
  return join(server.home, '.local', 'bin');
}

export function installTool(server: Server, name: string, script: string): string {
  const folder = toolFolder(server);
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  writeFileSync(path, script);
  chmodSync(path, 0o755);
  return path;
}

// Copies a fixture of tests/fixtures (fake-gh, claude, ...) into the tool folder under `name`.
export function installFixture(server: Server, fixture: string, name = fixture): string {
  return installTool(server, name, readFileSync(resolve(__dirname, '../../tests/fixtures', fixture), 'utf8'));
}

// A stand-in agent: finds the prompt (the argument that starts like every prompt the board
// writes, else standard input) and runs its last paragraph, which is the card's task (or the
// follow-up), as a shell script in the agent's folder. A card described as
// `echo hi >> notes.txt; echo done` therefore edits notes.txt and prints "done".
export const FAKE_AGENT_SCRIPT = `#!/bin/sh
prompt=
for argument in "$@"; do
  case $argument in "Working directory"*) prompt=$argument ;; esac
done
[ -n "$prompt" ] || prompt=$(cat)
task=$(printf '%s\\n' "$prompt" | awk 'BEGIN { RS = "" } { last = $0 } END { print last }')
eval "$task"
`;

export const FAKE_AGENT_NAME = 'zarn-test-agent';

// Installs the stand-in agent under `name`: the default for the custom template, or a preset's
// binary ("codex", "aider", "gemini", ...) to make that preset count as installed.
export function installFakeAgent(server: Server, name = FAKE_AGENT_NAME): string {
  return installTool(server, name, FAKE_AGENT_SCRIPT);
}

// The custom agent template that runs the stand-in agent with the prompt as its argument.
export function fakeAgentTemplate(name = FAKE_AGENT_NAME): string {
  return `${name} "{{prompt}}"`;
}

export interface SeedCard extends Partial<Omit<Card, 'title'>> {
  title: string;
}

export interface SeedProject {
  path: string;
  settings?: Partial<ProjectSettings>;
  cards?: SeedCard[];
}

export interface SeededBoard {
  projectIds: string[];
  // Card ids in the order given, per project.
  cardIds: string[][];
}

export function seedCard(fields: SeedCard): Card {
  return {
    id: randomUUID(),
    description: '',
    attachedFiles: [],
    columnId: 'tasks',
    agentStatus: 'idle',
    agentLog: '',
    ...fields,
  };
}

// Writes the board store file with these projects (the first one active). A project's agent is
// the stand-in agent through the custom template unless its settings say otherwise; it uses git
// with "main" as base.
export function seedBoard(server: Server, projects: SeedProject[]): SeededBoard {
  const now = Date.now();
  const built: Project[] = projects.map((project) => ({
    id: randomUUID(),
    updatedAt: now,
    settings: {
      ...defaultSettings(),
      projectName: project.path.split('/').pop() ?? '',
      projectPath: project.path,
      usesGit: true,
      defaultBranch: 'main',
      selectedAgentId: 'custom',
      agentCommandTemplate: fakeAgentTemplate(),
      notifyOnAgentComplete: false,
      ...project.settings,
    },
    cards: (project.cards ?? []).map(seedCard),
  }));
  const state = { projects: built, activeProjectId: built[0]?.id ?? null } as BoardState;
  mkdirSync(server.dataDirectory, { recursive: true });
  writeFileSync(join(server.dataDirectory, BOARD_STORE_FILE), JSON.stringify({ [BOARD_KEY]: persistedText(state) }));
  return { projectIds: built.map((project) => project.id), cardIds: built.map((project) => project.cards.map((card) => card.id)) };
}

// The board as the page last saved it.
export function storedBoard(server: Server): { projects: Project[]; activeProjectId: string | null } {
  const file = JSON.parse(readFileSync(join(server.dataDirectory, BOARD_STORE_FILE), 'utf8')) as Record<string, unknown>;
  return storedState(file[BOARD_KEY]) as { projects: Project[]; activeProjectId: string | null };
}

export function storedCard(server: Server, cardId: string): Card | undefined {
  return storedBoard(server)
    .projects.flatMap((project) => project.cards)
    .find((card) => card.id === cardId);
}

// Opens the board in a new page and waits until the active project's columns are shown.
export async function openBoardPage(
  browser: Browser,
  server: Server,
  viewport = { width: 1440, height: 900 },
): Promise<Page> {
  const page = await browser.newPage({ viewport });
  page.on('pageerror', (error) => console.error('page error:', error));
  await page.goto(server.address);
  await page.getByRole('region', { name: 'Tasks' }).waitFor({ timeout: 20_000 });
  return page;
}

// Reviewing cards in a browser against `zarn serve`: a card's diff with a line comment sent back
// to the agent, approving and merging, a conflicting merge brought up to date and resolved by the
// agent, a pull request against a local bare origin through a stand-in `gh`, discarding, and a
// change too large to render at once.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  createProject,
  eventually,
  fakeAgentTemplate,
  installFixture,
  installTool,
  openBoardPage,
  runGit,
  seedBoard,
  startBoardServer,
  storedCard,
  toolFolder,
  type SeedCard,
  type TestProject,
} from './project';
import { launchBrowser, screenshotFolder, zarnBinary, type Server } from './support';

const AGENT = 'zarn-review-agent';
const PR_URL = 'https://github.com/ann/calculator/pull/7';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;
let promptFolder: string;
let plainFolder: string;

// The stand-in agent of these journeys keeps every prompt it is given. Review comments make it
// append a line; conflicts from an update make it keep both sides and finish the merge.
function agentScript(prompts: string): string {
  return `#!/bin/sh
prompt=
for argument in "$@"; do
  case $argument in "Working directory"*) prompt=$argument ;; esac
done
printf '%s' "$prompt" > "${prompts}/.partial.$$" && mv "${prompts}/.partial.$$" "${prompts}/$(date +%s%N).txt"
case $prompt in
*"hit conflicts"*)
  for file in $(git diff --name-only --diff-filter=U); do
    grep -v -e '^<<<<<<< ' -e '^=======$' -e '^>>>>>>> ' "$file" > "$file.resolved"
    mv "$file.resolved" "$file"
  done
  git add -A && git commit --quiet --no-edit && echo 'Conflicts resolved'
  ;;
*"Review comments ("*)
  echo '# Reviewed.' >> calculator.py && echo 'Comments addressed'
  ;;
esac
`;
}

const cards = {
  comment: { id: randomUUID(), title: 'Explain the calculator' },
  conflict: { id: randomUUID(), title: 'Name the divide error' },
  pullRequest: { id: randomUUID(), title: 'Add a power operation' },
  discard: { id: randomUUID(), title: 'Throw this attempt away' },
  large: { id: randomUUID(), title: 'Regenerate the fixtures' },
  plain: { id: randomUUID(), title: 'Tidy the notes' },
  raceA: { id: randomUUID(), title: 'Write the changelog · A' },
  raceB: { id: randomUUID(), title: 'Write the changelog · B' },
};

function worktreeFor(cardId: string): string {
  const answer = execFileSync(
    zarnBinary,
    [
      'call',
      'create_worktree',
      JSON.stringify({ projectPath: project.path, branchName: `zarn/${cardId}`, cardId, baseBranch: 'main' }),
    ],
    { encoding: 'utf8', env: { ...process.env, HOME: server.home } },
  );
  return JSON.parse(answer) as string;
}

// A card whose agent has finished: its worktree exists with uncommitted changes.
function reviewCard(card: { id: string; title: string }, change: (worktree: string) => void): SeedCard {
  const worktree = worktreeFor(card.id);
  change(worktree);
  return {
    ...card,
    columnId: 'in-review',
    branchName: `zarn/${card.id}`,
    worktreePath: worktree,
    agentWorkspacePath: worktree,
    agentHasChanges: true,
    agentStartedAt: Date.now(),
  };
}

function editFile(path: string, from: string, to: string): void {
  const text = readFileSync(path, 'utf8');
  if (!text.includes(from)) throw new Error(`${from} not in ${path}`);
  writeFileSync(path, text.replace(from, to));
}

const prompts = () =>
  readdirSync(promptFolder)
    .filter((name) => name.endsWith('.txt'))
    .sort()
    .map((name) => readFileSync(join(promptFolder, name), 'utf8'));

// The stand-in agent runs confined, as every card's does: the folder it reports its prompts to
// is the one place outside its worktree it may write.
const reportsPrompts = () => ({ sandboxWritablePaths: [promptFolder] });

const branchExists = (cardId: string) => project.git('branch', '--list', `zarn/${cardId}`) !== '';

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  mkdirSync(screenshotFolder, { recursive: true });
  project = createProject(server, { origin: true });
  promptFolder = join(server.home, 'agent-prompts');
  mkdirSync(promptFolder);
  installTool(server, AGENT, agentScript(promptFolder));
  installFixture(server, 'fake-gh', 'gh');
  writeFileSync(join(toolFolder(server), 'gh-pr-create.stdout'), `Creating pull request\n${PR_URL}\n`);

  const calculator = (worktree: string) => join(worktree, 'calculator.py');
  const seeded = [
    reviewCard(cards.comment, (worktree) =>
      editFile(calculator(worktree), 'def add(a, b):\n', 'def add(a, b):\n    """Adds two numbers."""\n'),
    ),
    reviewCard(cards.conflict, (worktree) =>
      editFile(calculator(worktree), '"cannot divide by zero"', '"division by zero is undefined"'),
    ),
    reviewCard(cards.pullRequest, (worktree) =>
      writeFileSync(
        calculator(worktree),
        `${readFileSync(calculator(worktree), 'utf8')}\n\ndef power(a, b):\n    return a ** b\n`,
      ),
    ),
    reviewCard(cards.discard, (worktree) => writeFileSync(join(worktree, 'scratch.txt'), 'nothing useful\n')),
    reviewCard(cards.large, (worktree) => {
      mkdirSync(join(worktree, 'fixtures'));
      for (let number = 0; number < 499; number += 1) {
        writeFileSync(join(worktree, 'fixtures', `case-${String(number).padStart(3, '0')}.txt`), `case ${number}\n`);
      }
      const lines = Array.from({ length: 20_000 }, (_, number) => `value ${number} = ${number * 7}`);
      writeFileSync(join(worktree, 'fixtures', 'zz-table.txt'), `${lines.join('\n')}\n`);
    }),
    {
      ...reviewCard(cards.raceA, (worktree) =>
        writeFileSync(join(worktree, 'CHANGES.md'), '# Changes\n\n- Attempt A\n'),
      ),
      raceGroupId: 'race',
    },
    {
      ...reviewCard(cards.raceB, (worktree) =>
        writeFileSync(join(worktree, 'HISTORY.md'), '# History\n\n- Attempt B\n'),
      ),
      raceGroupId: 'race',
    },
  ];
  // The base branch moves on under the conflict card: the same line, changed differently.
  editFile(join(project.path, 'calculator.py'), '"cannot divide by zero"', '"no division by zero"');
  project.git('commit', '--quiet', '-am', 'Reword the divide error');

  // A folder without git, where the agent worked in place.
  plainFolder = join(server.home, 'projects', 'notes');
  mkdirSync(plainFolder, { recursive: true });
  writeFileSync(join(plainFolder, 'notes.txt'), 'tidied\n');
  const plainCard = { ...cards.plain, columnId: 'in-review' as const, agentStartedAt: Date.now() - 60_000 };

  seedBoard(server, [
    { path: project.path, settings: { agentCommandTemplate: fakeAgentTemplate(AGENT), ...reportsPrompts() }, cards: seeded },
    { path: plainFolder, settings: { usesGit: false, agentCommandTemplate: fakeAgentTemplate(AGENT), ...reportsPrompts() }, cards: [plainCard] },
  ]);
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const reviewDialog = () => page.getByRole('dialog', { name: /^Review Diff — / });

async function clickReviewDiff(title: string): Promise<void> {
  const tile = page.getByRole('region', { name: 'In Review' }).locator('li, article').filter({ hasText: title });
  await eventually(() => tile.getByRole('button', { name: 'Review Diff' }).isVisible(), 30_000).toBe(true);
  await tile.getByRole('button', { name: 'Review Diff' }).click();
}

async function openReview(title: string, dialog = reviewDialog()): Promise<void> {
  await clickReviewDiff(title);
  await eventually(() => dialog.isVisible()).toBe(true);
  await eventually(() => dialog.getByText('Loading changes...').isVisible()).toBe(false);
}

const column = (cardId: string) => storedCard(server, cardId)?.columnId;

describe('reviewing a card', () => {
  it('shows the diff, takes a line comment and sends it to the agent as a follow-up', async () => {
    await openReview(cards.comment.title);
    const dialog = reviewDialog();
    expect(await dialog.getByRole('heading').first().textContent()).toBe(`Review Diff — ${cards.comment.title}`);
    await eventually(() => dialog.getByRole('navigation', { name: 'Changed files' }).textContent()).toContain(
      'calculator.py',
    );
    await expect.poll(() => dialog.getByText('1 file changed').isVisible()).toBe(true);

    const added = dialog.locator('.patch-row.add', { hasText: '"""Adds two numbers."""' });
    await added.hover();
    await added.getByRole('button', { name: 'Add comment on this line' }).click();
    const editor = dialog.getByPlaceholder('What should change here? Markdown is fine. Ctrl+↵ to save.');
    await editor.fill('Never mind.');
    // Escape leaves the editor, not the review.
    await page.keyboard.press('Escape');
    await eventually(() => editor.count()).toBe(0);
    expect(await dialog.isVisible()).toBe(true);
    await added.hover();
    await added.getByRole('button', { name: 'Add comment on this line' }).click();
    await editor.fill('Say what it returns, too.');
    await page.keyboard.press('Control+Enter');
    await eventually(() => dialog.locator('.review-comment').textContent()).toContain('Say what it returns, too.');
    await eventually(() => dialog.getByText('1 review comment ready to send').isVisible()).toBe(true);
    await eventually(() => storedCard(server, cards.comment.id)?.reviewComments?.[0]?.line).toBe(5);
    await page.screenshot({ path: join(screenshotFolder, 'review-comment.png') });

    await dialog.getByRole('button', { name: 'Send 1 comment to agent' }).click();
    await eventually(() => reviewDialog().isVisible()).toBe(false);
    await eventually(() => prompts().length, 30_000).toBe(1);
    const prompt = prompts()[0]!;
    expect(prompt).toContain('Follow-up to carry out now:\nReview comments (1)');
    expect(prompt).toContain(
      '1. calculator.py:5\n    def add(a, b):\n   +    """Adds two numbers."""\n        return a + b\n',
    );
    expect(prompt).toContain('   Comment: Say what it returns, too.');
    // The run ends and the card comes back to review, its comments sent.
    await eventually(() => column(cards.comment.id), 30_000).toBe('in-review');
    expect(storedCard(server, cards.comment.id)?.reviewComments).toBeUndefined();
  });

  it('approves and merges the card into the project folder', async () => {
    const worktree = storedCard(server, cards.comment.id)!.worktreePath!;
    await openReview(cards.comment.title);
    await eventually(() => reviewDialog().getByText('↩ Review comments (1)', { exact: false }).isVisible()).toBe(true);
    await reviewDialog().getByRole('button', { name: 'Approve & Merge' }).click();
    await eventually(() => reviewDialog().isVisible(), 30_000).toBe(false);
    const merged = readFileSync(join(project.path, 'calculator.py'), 'utf8');
    expect(merged).toContain('"""Adds two numbers."""');
    expect(merged).toContain('# Reviewed.');
    await eventually(() => column(cards.comment.id)).toBe('done');
    expect(existsSync(worktree)).toBe(false);
    expect(branchExists(cards.comment.id)).toBe(false);
    expect(project.git('log', '-1', '--format=%s', 'HEAD^2')).toBe(cards.comment.title);
  });
});

describe('a card that conflicts with the base branch', () => {
  it('refuses the merge, updates from main into a conflict and lets the agent resolve it', async () => {
    await openReview(cards.conflict.title);
    const dialog = reviewDialog();
    const behind = Number(project.git('rev-list', '--count', `zarn/${cards.conflict.id}..main`));
    const notice = `main has moved on — ${behind} new commits since this task branched. Update before merging to avoid conflicts.`;
    await eventually(() => dialog.getByText(notice).isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Approve & Merge' }).click();
    await eventually(() => dialog.getByRole('alert').textContent(), 30_000).toContain(
      'This branch conflicts with the default branch.',
    );
    expect(project.git('status', '--porcelain', '--untracked-files=no')).toBe('');

    await dialog.getByRole('button', { name: 'Update from main' }).click();
    await eventually(() => dialog.getByText('Updating from main hit conflicts in 1 file:').isVisible(), 30_000).toBe(
      true,
    );
    expect(await dialog.locator('.conflict-files').textContent()).toBe('calculator.py');
    expect(await dialog.getByRole('button', { name: 'Approve & Merge' }).isDisabled()).toBe(true);
    expect(await dialog.getByRole('button', { name: 'Create PR' }).isDisabled()).toBe(true);
    await page.screenshot({ path: join(screenshotFolder, 'review-conflict.png') });

    await dialog.getByRole('button', { name: 'Ask agent to resolve' }).click();
    await eventually(() => reviewDialog().isVisible()).toBe(false);
    await eventually(
      () => prompts().some((text) => text.includes("Merging 'main' into this branch hit conflicts.")),
      30_000,
    ).toBe(true);
    await eventually(() => column(cards.conflict.id), 30_000).toBe('in-review');

    await openReview(cards.conflict.title);
    await eventually(() => reviewDialog().locator('.sync-notice').count()).toBe(0);
    await reviewDialog().getByRole('button', { name: 'Approve & Merge' }).click();
    await eventually(() => reviewDialog().isVisible(), 30_000).toBe(false);
    const merged = readFileSync(join(project.path, 'calculator.py'), 'utf8');
    expect(merged).toContain('"division by zero is undefined"');
    expect(merged).toContain('"no division by zero"');
    await eventually(() => column(cards.conflict.id)).toBe('done');
  });
});

describe('ending a review without merging', () => {
  it('opens a pull request through gh and keeps its address on the card', async () => {
    await openReview(cards.pullRequest.title);
    await reviewDialog().getByRole('button', { name: 'Create PR' }).click();
    await eventually(() => reviewDialog().isVisible(), 30_000).toBe(false);
    await eventually(() => column(cards.pullRequest.id)).toBe('done');
    const card = storedCard(server, cards.pullRequest.id)!;
    expect(card).toMatchObject({
      columnId: 'done',
      prUrl: PR_URL,
      prState: 'open',
      branchName: `zarn/${cards.pullRequest.id}`,
    });
    expect(card.worktreePath).toBeUndefined();
    expect(runGit(project.origin!, ['log', '-1', '--format=%s', `zarn/${cards.pullRequest.id}`])).toBe(
      cards.pullRequest.title,
    );
    const call = readFileSync(join(toolFolder(server), 'gh-calls', '1'), 'utf8').split('\0');
    expect(call.slice(1, 3)).toEqual(['pr', 'create']);
    expect(call).toContain(cards.pullRequest.title);
  });

  it('discards a card back to Tasks with its worktree and branch gone', async () => {
    const worktree = storedCard(server, cards.discard.id)!.worktreePath!;
    await openReview(cards.discard.title);
    await reviewDialog().getByRole('button', { name: 'Reject & Discard' }).click();
    await eventually(() => reviewDialog().isVisible(), 30_000).toBe(false);
    await eventually(() => column(cards.discard.id)).toBe('tasks');
    expect(existsSync(worktree)).toBe(false);
    expect(branchExists(cards.discard.id)).toBe(false);
  });
});

describe('a race', () => {
  it('compares both attempts side by side and merges the chosen one', async () => {
    const loser = storedCard(server, cards.raceB.id)!.worktreePath!;
    await clickReviewDiff(cards.raceA.title);
    const dialog = page.getByRole('dialog', { name: 'Compare race — pick the attempt to merge' });
    await eventually(() => dialog.isVisible()).toBe(true);
    const sideA = dialog.getByRole('region', { name: cards.raceA.title });
    const sideB = dialog.getByRole('region', { name: cards.raceB.title });
    await eventually(() => sideA.locator('.race-totals').textContent()).toMatch(/^\+\d+ −\d+ · \d+ files?$/);
    await eventually(() => sideB.getByRole('navigation', { name: 'Changed files' }).textContent()).toContain(
      'HISTORY.md',
    );
    expect(await sideA.textContent()).toContain(`Custom · zarn/${cards.raceA.id}`);
    await page.screenshot({ path: join(screenshotFolder, 'review-race.png') });

    await sideA.getByRole('button', { name: 'Approve & Merge this side' }).click();
    await eventually(() => dialog.isVisible(), 30_000).toBe(false);
    await eventually(() => column(cards.raceA.id)).toBe('done');
    await eventually(() => storedCard(server, cards.raceB.id)?.archived).toBe(true);
    expect(readFileSync(join(project.path, 'CHANGES.md'), 'utf8')).toContain('Attempt A');
    expect(existsSync(join(project.path, 'HISTORY.md'))).toBe(false);
    expect(existsSync(loser)).toBe(false);
    expect(branchExists(cards.raceB.id)).toBe(false);
  });
});

describe('a project without git', () => {
  it('reviews the changes made in place and marks the card complete', async () => {
    await page.getByTitle('Switch project').click();
    await page.locator('.project-panel').getByRole('button', { name: /^notes/ }).click();
    const dialog = page.getByRole('dialog', { name: `Review Changes — ${cards.plain.title}` });
    await openReview(cards.plain.title, dialog);
    // Without git the core lists the files the agent touched as one entry.
    await eventually(() => dialog.locator('.patch-row', { hasText: './notes.txt' }).isVisible()).toBe(true);
    expect(await dialog.getByText('Files modified since this task started (non-Git project)').isVisible()).toBe(true);
    expect(await dialog.getByRole('button', { name: 'Create PR' }).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Mark Complete' }).click();
    await eventually(() => dialog.isVisible(), 30_000).toBe(false);
    await eventually(() => column(cards.plain.id)).toBe('done');
    expect(readFileSync(join(plainFolder, 'notes.txt'), 'utf8')).toBe('tidied\n');
    await page.getByTitle('Switch project').click();
    await page.locator('.project-panel').getByRole('button', { name: /^calculator/ }).click();
  });
});

describe('a large change', () => {
  // Clicks a file in the list and resolves, in the page's own clock, once a row holding `text` is
  // painted.
  const timeToShow = (path: string, text: string) =>
    page.evaluate(
      ([file, wanted]) =>
        new Promise<number>((done) => {
          const start = performance.now();
          const entries = [...document.querySelectorAll<HTMLButtonElement>('.diff-file')];
          entries.find((entry) => entry.title === file)?.click();
          const check = () => {
            const shown = [...document.querySelectorAll('.patch-row')].some((row) => row.textContent?.includes(wanted));
            if (shown) requestAnimationFrame(() => done(performance.now() - start));
            else setTimeout(check, 2);
          };
          check();
        }),
      [path, text] as const,
    );

  it('lists 500 files at once and opens a 20,000-line patch without mounting it whole', async () => {
    const coreStart = Date.now();
    execFileSync(
      zarnBinary,
      [
        'call',
        'get_branch_diff_structured',
        JSON.stringify({
          projectPath: project.path,
          baseBranch: 'main',
          branchName: `zarn/${cards.large.id}`,
          worktreePath: '',
          cardId: cards.large.id,
          usesGit: true,
          sinceMs: 0,
        }),
      ],
      { env: { ...process.env, HOME: server.home }, maxBuffer: 64 * 1024 * 1024 },
    );
    const coreMs = Date.now() - coreStart;
    await page.evaluate(() => {
      const longTasks: number[] = [];
      new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration))).observe({
        type: 'longtask',
      });
      Object.assign(window, { longTasks });
    });
    const openedAt = Date.now();
    await openReview(cards.large.title);
    // The card's 500 new files, and those that main changed since the card branched.
    const listed = reviewDialog().locator('.diff-file', { hasText: 'fixtures/' });
    await eventually(() => listed.count(), 30_000).toBe(500);
    const openMs = Date.now() - openedAt;
    const fileCount = await reviewDialog().locator('.diff-file').count();
    expect(
      await reviewDialog().getByRole('navigation', { name: 'Changed files' }).getByRole('heading').textContent(),
    ).toBe(`${fileCount} files changed`);

    const smallMs = await timeToShow('fixtures/case-001.txt', 'case 1');
    const largeMs = await timeToShow('fixtures/zz-table.txt', 'value 0 = 0');
    const mountedRows = await reviewDialog().locator('.patch-row').count();
    expect(mountedRows).toBeLessThan(1_000);

    const pane = reviewDialog().getByRole('region', { name: 'Diff of fixtures/zz-table.txt' });
    await pane.evaluate((element) => element.scrollTo({ top: element.scrollHeight }));
    await eventually(() => reviewDialog().locator('.patch-row', { hasText: 'value 19999 = 139993' }).isVisible()).toBe(
      true,
    );
    expect(await reviewDialog().locator('.patch-row').count()).toBeLessThan(1_000);
    const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
    console.log(
      `large review: core diff ${coreMs} ms; dialog listing ${fileCount} files ${openMs} ms; ` +
        `a 1-line patch shown in ${smallMs.toFixed(0)} ms, the 20,000-line patch in ${largeMs.toFixed(0)} ms ` +
        `(${(largeMs / smallMs).toFixed(1)}x) with ${mountedRows} rows mounted; ` +
        `long tasks ${JSON.stringify(longTasks.map(Math.round))} ms`,
    );
    await page.screenshot({ path: join(screenshotFolder, 'review-large.png') });
    await reviewDialog().getByRole('button', { name: 'Close' }).last().click();
  });
});

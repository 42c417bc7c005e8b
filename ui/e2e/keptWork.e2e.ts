// What the user has written is not lost: review comments waiting to be sent stay readable,
// deletable and sendable while the diff cannot be shown, and a card, a comment or a follow-up
// half-written in a dialog closed by Escape, a click outside or its close button is there again
// when the dialog opens.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ReviewComment } from '../src/board/types';
import { anchorHash } from '../src/views/review/comments';
import {
  createProject,
  eventually,
  installFakeAgent,
  openBoardPage,
  seedBoard,
  startBoardServer,
  storedCard,
  type TestProject,
} from './project';
import { launchBrowser, screenshotFolder, zarnBinary, type Server } from './support';

let server: Server;
let browser: Browser;
let closeBrowser: () => Promise<void>;
let project: TestProject;
let page: Page;

const cards = {
  noDiff: { id: randomUUID(), title: 'Review whose diff fails' },
  withDiff: { id: randomUUID(), title: 'Document the adder' },
  edited: { id: randomUUID(), title: 'Rename the module' },
};

function comment(id: string, line: number, lineText: string, body: string): ReviewComment {
  return { id, path: 'calculator.py', line, side: 'new', lineText, anchorHash: anchorHash(lineText), body, at: 1 };
}

function worktreeWithChange(cardId: string): string {
  const answer = execFileSync(
    zarnBinary,
    [
      'call',
      'create_worktree',
      JSON.stringify({ projectPath: project.path, branchName: `zarn/${cardId}`, cardId, baseBranch: 'main' }),
    ],
    { encoding: 'utf8', env: { ...process.env, HOME: server.home } },
  );
  const worktree = JSON.parse(answer) as string;
  const file = join(worktree, 'calculator.py');
  writeFileSync(file, readFileSync(file, 'utf8').replace('def add(a, b):\n', 'def add(a, b):\n    """Adds."""\n'));
  return worktree;
}

beforeAll(async () => {
  server = await startBoardServer();
  ({ browser, close: closeBrowser } = await launchBrowser());
  project = createProject(server);
  installFakeAgent(server);
  const worktree = worktreeWithChange(cards.withDiff.id);
  seedBoard(server, [
    {
      path: project.path,
      cards: [
        {
          // No branch and no worktree: the core cannot make its diff.
          ...cards.noDiff,
          columnId: 'in-review',
          reviewComments: [comment('a1', 3, 'return a + b', 'Explain the sum.'), comment('a2', 9, 'pass', 'Drop this.')],
        },
        {
          ...cards.withDiff,
          columnId: 'in-review',
          branchName: `zarn/${cards.withDiff.id}`,
          worktreePath: worktree,
          agentWorkspacePath: worktree,
          agentHasChanges: true,
          agentStartedAt: Date.now(),
        },
        { ...cards.edited, description: 'As it was.' },
      ],
    },
  ]);
  page = await openBoardPage(browser, server);
});

afterAll(async () => {
  await closeBrowser?.();
  await server?.stop();
});

const reviewDialog = () => page.getByRole('dialog', { name: /^Review Diff — / });

async function openReview(title: string): Promise<Locator> {
  const tile = page.getByRole('region', { name: 'In Review' }).locator('.card-tile', { hasText: title });
  await eventually(() => tile.getByRole('button', { name: 'Review Diff' }).isVisible()).toBe(true);
  await tile.getByRole('button', { name: 'Review Diff' }).click();
  const dialog = reviewDialog();
  await eventually(() => dialog.isVisible()).toBe(true);
  await eventually(() => dialog.getByText('Loading changes...').count()).toBe(0);
  return dialog;
}

// A press on the dimmed page around a dialog.
async function clickOutside(): Promise<void> {
  const size = page.viewportSize()!;
  await page.mouse.click(size.width - 6, size.height - 6);
}

describe('review comments while the diff cannot be shown', () => {
  it('lists them, deletes one and sends the other to the agent', async () => {
    const dialog = await openReview(cards.noDiff.title);
    await eventually(() => dialog.locator('.error-text').first().textContent()).toContain('bad revision');
    const pending = dialog.getByRole('region', { name: 'Review comments' });
    await eventually(() => pending.getByText('2 review comments ready to send').isVisible()).toBe(true);
    expect(await pending.locator('li').allInnerTexts()).toEqual([
      expect.stringContaining('calculator.py:3'),
      expect.stringContaining('calculator.py:9'),
    ]);
    expect(await pending.textContent()).toContain('Explain the sum.');
    // Not being found in a diff that is not there is no reason to call them stale.
    expect(await pending.getByText('stale').count()).toBe(0);
    await page.screenshot({ path: join(screenshotFolder, 'review-comments-without-diff.png') });

    await pending.locator('li', { hasText: 'Drop this.' }).getByRole('button', { name: 'Delete comment' }).click();
    await eventually(() => storedCard(server, cards.noDiff.id)?.reviewComments?.map((entry) => entry.id)).toEqual(['a1']);

    await pending.getByRole('button', { name: 'Send 1 comment to agent' }).click();
    await eventually(() => reviewDialog().isVisible(), 30_000).toBe(false);
    await eventually(() => storedCard(server, cards.noDiff.id)?.followUps?.length).toBe(1);
    const sent = storedCard(server, cards.noDiff.id)!;
    expect(sent.reviewComments).toBeUndefined();
    const prompt = sent.followUps?.[0]?.text ?? '';
    expect(prompt).toContain('Review comments (1)');
    expect(prompt).toContain('1. calculator.py:3\n   return a + b\n   Comment: Explain the sum.');
    expect(prompt).not.toContain('Drop this.');
  });
});

describe('half-written work in a closed dialog', () => {
  it('keeps a new card through Escape and a click outside, and forgets it on Cancel', async () => {
    const addCard = page.getByRole('region', { name: 'Tasks' }).getByRole('button', { name: 'Add Card' });
    const dialog = page.getByRole('dialog', { name: 'New Card' });
    await addCard.click();
    await dialog.getByLabel('Title').fill('Add a square root key');
    await dialog.getByLabel('Description').fill('Use math.sqrt.');
    await page.keyboard.press('Escape');
    await eventually(() => dialog.count()).toBe(0);

    await addCard.click();
    expect(await dialog.getByLabel('Title').inputValue()).toBe('Add a square root key');
    expect(await dialog.getByLabel('Description').inputValue()).toBe('Use math.sqrt.');
    await dialog.getByLabel('Description').fill('Use math.sqrt; refuse negative numbers.');
    await clickOutside();
    await eventually(() => dialog.count()).toBe(0);

    await addCard.click();
    expect(await dialog.getByLabel('Description').inputValue()).toBe('Use math.sqrt; refuse negative numbers.');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await addCard.click();
    expect(await dialog.getByLabel('Title').inputValue()).toBe('');
    await dialog.getByLabel('Title').fill('Add a percent key');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await eventually(() => dialog.count()).toBe(0);
    await addCard.click();
    expect(await dialog.getByLabel('Title').inputValue()).toBe('');
    await page.keyboard.press('Escape');
  });

  it('keeps the changes to a card being edited without writing them to the card', async () => {
    const tile = page.locator(`#zarn-card-${cards.edited.id}`);
    const dialog = page.getByRole('dialog', { name: 'Edit Card' });
    await tile.getByRole('button', { name: cards.edited.title }).click();
    await dialog.getByLabel('Description').fill('Call it calc.');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await eventually(() => dialog.count()).toBe(0);
    expect(storedCard(server, cards.edited.id)?.description).toBe('As it was.');

    await tile.getByRole('button', { name: cards.edited.title }).click();
    expect(await dialog.getByLabel('Description').inputValue()).toBe('Call it calc.');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await eventually(() => storedCard(server, cards.edited.id)?.description).toBe('Call it calc.');
  });

  it('brings back a comment being written under its row, and the follow-up being typed', async () => {
    let dialog = await openReview(cards.withDiff.title);
    const added = dialog.locator('.patch-row.add', { hasText: '"""Adds."""' });
    await added.hover();
    await added.getByRole('button', { name: 'Add comment on this line' }).click();
    const editor = dialog.getByRole('textbox', { name: 'Comment' });
    await editor.fill('Say what it returns.');
    await dialog.getByRole('textbox', { name: 'Follow-up instruction' }).fill('Also add tests.');
    await clickOutside();
    await eventually(() => reviewDialog().count()).toBe(0);
    expect(storedCard(server, cards.withDiff.id)?.reviewComments).toBeUndefined();

    dialog = await openReview(cards.withDiff.title);
    await eventually(() => editor.inputValue()).toBe('Say what it returns.');
    // The editor stands under the row it was opened on.
    const rowBox = (await added.boundingBox())!;
    const editorBox = (await editor.boundingBox())!;
    expect(editorBox.y).toBeGreaterThan(rowBox.y);
    expect(await dialog.getByRole('textbox', { name: 'Follow-up instruction' }).inputValue()).toBe('Also add tests.');
    await page.screenshot({ path: join(screenshotFolder, 'review-drafts-restored.png') });
    await editor.press('Control+Enter');
    await eventually(() => storedCard(server, cards.withDiff.id)?.reviewComments?.[0]?.body).toBe('Say what it returns.');

    // A comment being changed comes back too; Escape in the follow-up field closes the review.
    await dialog.locator('.review-comment').getByRole('button', { name: 'Edit comment' }).click();
    await editor.fill('Say what it returns, and when.');
    await dialog.getByRole('textbox', { name: 'Follow-up instruction' }).press('Escape');
    await eventually(() => reviewDialog().count()).toBe(0);
    dialog = await openReview(cards.withDiff.title);
    await eventually(() => editor.inputValue()).toBe('Say what it returns, and when.');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await eventually(() => editor.count()).toBe(0);
    expect(storedCard(server, cards.withDiff.id)?.reviewComments?.[0]?.body).toBe('Say what it returns.');
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    dialog = await openReview(cards.withDiff.title);
    await eventually(() => dialog.locator('.review-comment').count()).toBe(1);
    expect(await editor.count()).toBe(0);
  });
});

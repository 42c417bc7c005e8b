import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReviewComment } from '../../board/types';
import { createRaces } from '../../engine/race';
import { PROJECT, createTestCore, worktreeOf, type TestCore } from '../../engine/testCore';
import { findCardProject } from '../../engine/boardAccess';
import { createReviewActions, fetchDiff, resolveTarget, type ReviewActions } from './actions';

let core: TestCore;
let review: ReviewActions;
let detach: () => void;
let updateResult = { merged: true, conflicts: [] as string[] };
let keptCopy: string | null = null;

const comment: ReviewComment = {
  id: 'c1',
  path: 'a.ts',
  line: 3,
  side: 'new',
  lineText: 'x',
  anchorHash: 'h',
  body: 'Fix',
  at: 1,
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  const answer = (value: unknown) => () => value;
  core = createTestCore({
    handlers: {
      merge_and_cleanup: answer(null),
      create_pull_request: answer('https://github.com/ann/app/pull/7'),
      update_worktree_from_base: () => updateResult,
      discard_worktree: () => keptCopy,
      abort_worktree_merge: answer(null),
      get_branch_diff_structured: answer({ files: [], statusSummary: null }),
    },
  });
  const races = createRaces({ board: core.board, engine: core.engine, logs: core.logs });
  review = createReviewActions({
    board: core.board,
    logs: core.logs,
    engine: core.engine,
    races,
    banner: core.banner,
    homepage: 'https://example.org',
  });
  detach = core.engine.attach();
});

afterEach(() => {
  keptCopy = null;
  detach();
  vi.useRealTimers();
});

function cardInReview(title = 'Login form', fields = {}): string {
  const id = core.addCard(title, {
    description: 'Build the form',
    columnId: 'in-review',
    branchName: 'zarn/x',
    worktreePath: '/wt/x',
    agentWorkspacePath: '/wt/x',
    agentHasChanges: true,
    reviewComments: [comment],
    followUps: [{ text: 'more tests', at: 1 }],
    ...fields,
  });
  core.board.actions.updateCard(id, { agentLog: 'did it' });
  core.logs.append(id, 'live output');
  return id;
}

describe('approving a card', () => {
  it('merges with the commit message and files the card in Done', async () => {
    const id = cardInReview();
    expect(await review.approveAndMerge(id)).toBe('');
    expect(core.calls('merge_and_cleanup')).toEqual([
      {
        projectPath: PROJECT,
        branchName: 'zarn/x',
        worktreePath: '/wt/x',
        commitMessage: 'Login form\n\nBuild the form\n\nFollow-ups:\n- more tests',
        usesGit: true,
        baseBranch: 'main',
        cardTitle: 'Login form',
      },
    ]);
    const card = core.card(id)!;
    expect(card).toMatchObject({ columnId: 'done', agentLog: '', followUps: [{ text: 'more tests', at: 1 }] });
    for (const field of ['branchName', 'worktreePath', 'agentWorkspacePath', 'agentHasChanges', 'reviewComments']) {
      expect(card).not.toHaveProperty(field);
    }
    expect(core.logs.has(id)).toBe(false);
    expect(core.board.store.getState().fileExplorerRevision).toBe(1);
  });

  it('finds the worktree of a card that has none recorded, and leaves the card alone when the merge fails', async () => {
    const id = cardInReview('Login form', { worktreePath: undefined, branchName: undefined });
    core.fail('merge_and_cleanup', 'This branch conflicts with the default branch.');
    await expect(review.approveAndMerge(id)).rejects.toBe('This branch conflicts with the default branch.');
    expect(core.calls('merge_and_cleanup')[0]).toMatchObject({
      branchName: `zarn/${id}`,
      worktreePath: worktreeOf(id),
    });
    expect(core.card(id)).toMatchObject({ columnId: 'in-review', worktreePath: undefined, reviewComments: [comment] });
    expect(core.logs.get(id)).toBe('live output');
  });

  it('settles a race and says so in the banner', async () => {
    const a = cardInReview('Login form', { raceGroupId: 'race' });
    const b = cardInReview('Login form · B', { raceGroupId: 'race', branchName: 'zarn/b', worktreePath: '/wt/b' });
    const message = 'Race settled — 1 other attempt discarded and archived.';
    expect(await review.approveAndMerge(a)).toBe(message);
    expect(core.banner.get()).toEqual({ message, tone: 'info' });
    expect(core.card(b)).toMatchObject({ columnId: 'done', archived: true });
    expect(core.calls('discard_worktree')).toEqual([
      { projectPath: PROJECT, branchName: 'zarn/b', worktreePath: '/wt/b', usesGit: true, cardTitle: 'Login form · B' },
    ]);
  });

  it('merges the picked side of a race and names it in the banner', async () => {
    const a = cardInReview('Login form', { raceGroupId: 'race' });
    cardInReview('Login form · B', { raceGroupId: 'race' });
    const notice = await review.pickRaceSide(a);
    expect(notice).toBe('Merged "Login form". Race settled — 1 other attempt discarded and archived.');
    expect(core.banner.get()).toEqual({ message: notice, tone: 'info' });
    // The winner keeps its log and comments.
    expect(core.card(a)).toMatchObject({ columnId: 'done', agentLog: 'did it', reviewComments: [comment] });
    expect(core.card(a)).not.toHaveProperty('raceGroupId');
  });
});

describe('opening a pull request', () => {
  it('sends title, body and commit message and keeps the branch for the poller', async () => {
    const id = cardInReview('Login form', { issueNumber: 12, prChecks: 'failing' });
    expect(await review.createPullRequest(id)).toBe('https://github.com/ann/app/pull/7');
    expect(core.calls('create_pull_request')).toEqual([
      {
        projectPath: PROJECT,
        worktreePath: '/wt/x',
        branchName: 'zarn/x',
        baseBranch: 'main',
        title: 'Login form',
        body: 'Build the form\n\nCloses #12\n\nFollow-ups:\n- more tests\n\n🛤️ Created with [Zarn](https://example.org)',
        commitMessage: 'Login form\n\nBuild the form\n\nFollow-ups:\n- more tests',
      },
    ]);
    const card = core.card(id)!;
    expect(card).toMatchObject({
      columnId: 'done',
      prUrl: 'https://github.com/ann/app/pull/7',
      prState: 'open',
      branchName: 'zarn/x',
    });
    expect(card).not.toHaveProperty('prChecks');
    expect(card).not.toHaveProperty('worktreePath');
  });

  it('reports the core message and changes nothing on failure', async () => {
    const id = cardInReview();
    core.fail('create_pull_request', 'gh: not logged in');
    await expect(review.createPullRequest(id)).rejects.toBe('gh: not logged in');
    expect(core.card(id)).toMatchObject({ columnId: 'in-review', worktreePath: '/wt/x' });
    expect(core.card(id)).not.toHaveProperty('prUrl');
  });
});

describe('discarding a card', () => {
  it('sends it back to Tasks without its work and frees its race partner', async () => {
    const id = cardInReview('Login form', { raceGroupId: 'race', pendingFollowUp: 'x' });
    const partner = cardInReview('Login form · B', { raceGroupId: 'race' });
    await review.discard(id);
    expect(core.calls('discard_worktree')).toEqual([
      { projectPath: PROJECT, branchName: 'zarn/x', worktreePath: '/wt/x', usesGit: true, cardTitle: 'Login form' },
    ]);
    expect(core.banner.get().message).toBe('');
    const card = core.card(id)!;
    expect(card).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', agentLog: '' });
    for (const field of [
      'branchName',
      'worktreePath',
      'followUps',
      'pendingFollowUp',
      'raceGroupId',
      'reviewComments',
    ]) {
      expect(card).not.toHaveProperty(field);
    }
    expect(core.card(partner)).not.toHaveProperty('raceGroupId');
    expect(core.card(partner)?.columnId).toBe('in-review');
  });

  it('says where the copy of its work was kept', async () => {
    const id = cardInReview('Login form');
    keptCopy = '/data/recovery/app-x-20270115T080000Z';
    await review.discard(id);
    expect(core.banner.get()).toEqual({
      message: 'Discarded “Login form”. A copy of its work was kept in Settings → Recovered work.',
      tone: 'info',
    });
  });
});

describe('reading a card\'s diff', () => {
  it.each(['main', '', '  '])(
    'compares with the branch the tile counts against when the stored default branch is %j',
    async (defaultBranch) => {
      core.board.actions.updateSettings({ defaultBranch });
      const id = cardInReview();
      const card = core.card(id)!;
      const settings = findCardProject(core.board.store.getState(), id)!.settings;
      await fetchDiff(card, await resolveTarget(card, settings));
      await core.engine.refreshDiffStats(id);
      expect(core.calls('get_branch_diff_structured')[0]).toMatchObject({ baseBranch: 'main', cardId: id });
      expect(core.calls('get_diff_stats')[0]).toMatchObject({ baseBranch: 'main', cardId: id });
    },
  );
});

describe('updating from the base branch', () => {
  it('refreshes the line counts only when the base was merged in', async () => {
    const id = cardInReview();
    expect(await review.updateFromBase(id)).toBe(true);
    expect(core.calls('get_diff_stats')).toHaveLength(1);
    updateResult = { merged: false, conflicts: ['a.ts'] };
    expect(await review.updateFromBase(id)).toBe(false);
    expect(core.calls('get_diff_stats')).toHaveLength(1);
    expect(core.calls('update_worktree_from_base')[0]).toEqual({
      projectPath: PROJECT,
      worktreePath: '/wt/x',
      baseBranch: 'main',
      commitMessage: 'Login form\n\nBuild the form\n\nFollow-ups:\n- more tests',
    });
    updateResult = { merged: true, conflicts: [] };
  });

  it('hands the conflicts to the agent as a follow-up', async () => {
    const id = cardInReview();
    await review.askAgentToResolve(id, ['a.ts']);
    const prompt = String(core.calls('execute_agent_task')[0]?.agentPrompt);
    expect(prompt).toContain("Follow-up to carry out now:\nMerging 'main' into this branch hit conflicts.");
    expect(prompt).toContain('- a.ts');
    expect(core.card(id)).toMatchObject({ columnId: 'in-progress', agentStatus: 'running' });
  });
});

describe('sending review comments', () => {
  it('takes the comments off the card and starts the agent with them', async () => {
    const id = cardInReview();
    await review.sendComments(id, 'Review comments (1)');
    expect(core.card(id)).not.toHaveProperty('reviewComments');
    expect(String(core.calls('execute_agent_task')[0]?.agentPrompt)).toContain('Review comments (1)');
  });

  it('puts them back when the agent cannot start', async () => {
    const id = cardInReview();
    core.fail('validate_project_path', 'Project folder does not exist.');
    await expect(review.sendComments(id, 'Review comments (1)')).rejects.toBe('Project folder does not exist.');
    expect(core.card(id)?.reviewComments).toEqual([comment]);
  });
});

import { describe, expect, it } from 'vitest';
import type { BranchSyncStatus, DiffFileEntry } from '../../bridge/commands';
import {
  actionRules,
  commitMessage,
  conflictPrompt,
  diffTotals,
  mergedNotice,
  pullRequestBody,
  reviewTitle,
  statusLabel,
  syncNotice,
  type ActionRuleInput,
} from './reviewText';

const card = (fields: Partial<{ title: string; description: string; followUps: { text: string; at: number }[] }>) => ({
  title: 'Add tests',
  description: '',
  ...fields,
});

describe('commit message', () => {
  it.each([
    [card({ title: '  Fix \n the   parser\t' }), 'Fix the parser'],
    [card({ title: '   ' }), 'Zarn task'],
    [card({ description: '  Add tests  ' }), 'Add tests'],
    [card({ description: ' Cover the edge cases. ' }), 'Add tests\n\nCover the edge cases.'],
    [
      card({
        followUps: [
          { text: ' also docs ', at: 1 },
          { text: '  ', at: 2 },
          { text: 'rename', at: 3 },
        ],
      }),
      'Add tests\n\nFollow-ups:\n- also docs\n- rename',
    ],
  ])('for %j is %j', (input, expected) => {
    expect(commitMessage(input)).toBe(expected);
  });
});

describe('pull-request body', () => {
  it('joins description, issue, follow-ups and the credit line', () => {
    const body = pullRequestBody(
      { ...card({ description: ' Why and how. ', followUps: [{ text: 'more', at: 1 }] }), issueNumber: 42 },
      'https://example.org/zarn',
    );
    expect(body).toBe(
      'Why and how.\n\nCloses #42\n\nFollow-ups:\n- more\n\n🛤️ Created with [Zarn](https://example.org/zarn)',
    );
  });

  it('is the credit line alone for a bare card', () => {
    expect(pullRequestBody(card({}), 'https://example.org')).toBe('🛤️ Created with [Zarn](https://example.org)');
  });
});

it('asks the agent to finish the merge it hit conflicts in', () => {
  expect(conflictPrompt('main', ['a.py', 'b/c.py'])).toBe(
    [
      "Merging 'main' into this branch hit conflicts. The merge is still in progress, with conflict markers in:",
      '- a.py',
      '- b/c.py',
      '',
      "Resolve every conflict, preserving both this branch's work and the incoming changes wherever they don't contradict. Then run `git add -A` and `git commit --no-edit` to complete the merge. Do not start new work.",
    ].join('\n'),
  );
});

describe('sync notices', () => {
  const sync = (fields: Partial<BranchSyncStatus>): BranchSyncStatus => ({
    behind: 0,
    ahead: 1,
    mergeInProgress: false,
    conflicts: [],
    remoteAheadOfBase: 0,
    checkedRemote: null,
    ...fields,
  });

  it.each([
    [sync({}), null],
    [
      sync({ mergeInProgress: true, conflicts: ['a', 'b'], behind: 3, remoteAheadOfBase: 2 }),
      'Updating from main hit conflicts in 2 files:',
    ],
    [sync({ mergeInProgress: true, conflicts: ['a'] }), 'Updating from main hit conflicts in 1 file:'],
    [sync({ mergeInProgress: true }), 'Updating from main hit conflicts — the merge is still in progress.'],
    [
      sync({ remoteAheadOfBase: 1, checkedRemote: 'origin', behind: 4 }),
      "origin/main has 1 commit your local main doesn't — pull in your project folder before merging or creating a PR.",
    ],
    [
      sync({ remoteAheadOfBase: 4, checkedRemote: 'upstream' }),
      "upstream/main has 4 commits your local main doesn't — pull in your project folder before merging or creating a PR.",
    ],
    [
      sync({ behind: 1 }),
      'main has moved on — 1 new commit since this task branched. Update before merging to avoid conflicts.',
    ],
    [
      sync({ behind: 5 }),
      'main has moved on — 5 new commits since this task branched. Update before merging to avoid conflicts.',
    ],
  ])('for %j: %j', (status, text) => {
    expect(syncNotice(status, 'main')?.text ?? null).toBe(text);
  });

  it('offers the update under the base branch name, and nothing without a status', () => {
    expect(syncNotice(sync({ behind: 2 }), 'develop')).toMatchObject({ kind: 'behind', button: 'Update from develop' });
    expect(syncNotice(null, 'main')).toBeNull();
  });
});

describe('action buttons', () => {
  const input = (fields: Partial<ActionRuleInput>): ActionRuleInput => ({
    usesGit: true,
    busy: false,
    loading: false,
    mergeInProgress: false,
    fileCount: 1,
    agentHasChanges: true,
    ...fields,
  });

  it.each([
    ['a normal review', input({}), [false, false, false]],
    ['a running action', input({ busy: true }), [true, true, true]],
    ['a loading diff', input({ loading: true }), [true, true, true]],
    ['an unfinished update', input({ mergeInProgress: true }), [false, true, true]],
    ['no files and no changes', input({ fileCount: 0, agentHasChanges: false }), [false, true, true]],
    ['no files and the flag missing', input({ fileCount: 0, agentHasChanges: undefined }), [false, false, false]],
    ['no files but changes reported', input({ fileCount: 0, agentHasChanges: true }), [false, false, false]],
    [
      'no git and nothing changed',
      input({ usesGit: false, fileCount: 0, agentHasChanges: false }),
      [false, false, false],
    ],
  ])('for %s: others, merge, pull request disabled = %j', (_, rules, expected) => {
    const result = actionRules(rules);
    expect([result.othersDisabled, result.mergeDisabled, result.createPrDisabled]).toEqual(expected);
  });

  it('names the merge by the kind of project and hides pull requests without git', () => {
    expect(actionRules(input({}))).toMatchObject({
      showCreatePr: true,
      mergeLabel: 'Approve & Merge',
      mergeBusyLabel: 'Merging...',
    });
    expect(actionRules(input({ usesGit: false }))).toMatchObject({
      showCreatePr: false,
      mergeLabel: 'Mark Complete',
      mergeBusyLabel: 'Completing...',
    });
  });
});

describe('labels', () => {
  it('titles the review by the kind of project', () => {
    expect(reviewTitle(true, 'Login')).toBe('Review Diff — Login');
    expect(reviewTitle(false, 'Login')).toBe('Review Changes — Login');
  });

  it('capitalises the change kind', () => {
    expect(['added', 'renamed', ''].map(statusLabel)).toEqual(['Added', 'Renamed', '']);
  });

  it('sums a race side and names the merged attempt', () => {
    const file = (additions: number, deletions: number) =>
      ({ path: 'x', status: 'modified', additions, deletions, patch: '' }) as DiffFileEntry;
    expect(diffTotals([file(3, 1), file(2, 0)])).toBe('+5 −1 · 2 files');
    expect(diffTotals([file(0, 0)])).toBe('+0 −0 · 1 file');
    expect(mergedNotice('Login', '')).toBe('Merged "Login".');
    expect(mergedNotice('Login', 'Race settled — 1 other attempt discarded and archived.')).toBe(
      'Merged "Login". Race settled — 1 other attempt discarded and archived.',
    );
  });
});

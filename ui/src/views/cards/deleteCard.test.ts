import { describe, expect, it } from 'vitest';
import { createTestCore, PROJECT, worktreeOf } from '../../engine/testCore';
import type { Card } from '../../board/types';
import { deleteButtonText, deleteCard } from './deleteCard';

function card(fields: Partial<Card>): Card {
  return { id: 'c', title: 'T', description: '', attachedFiles: [], columnId: 'tasks', agentStatus: 'idle', agentLog: '', ...fields };
}

describe('the delete button', () => {
  it.each([
    ['idle', {}, 'Delete'],
    ['armed', {}, 'Really delete?'],
    ['armed', { branchName: 'zarn/c' }, 'Discard changes & delete?'],
    ['armed', { worktreePath: '/w/c' }, 'Discard changes & delete?'],
    ['deleting', { worktreePath: '/w/c' }, 'Deleting…'],
  ] as const)('%s for %j reads %j', (stage, fields, text) => {
    expect(deleteButtonText(stage, card(fields))).toBe(text);
  });
});

describe('deleting a card', () => {
  it('discards its worktree and branch, ends its session, forgets its log and leaves its race partner alone', async () => {
    const core = createTestCore();
    const doomed = core.addCard('Doomed', { branchName: 'zarn/custom-branch', raceGroupId: 'race' });
    const partner = core.addCard('Partner', { raceGroupId: 'race' });
    const bystander = core.addCard('Bystander', { raceGroupId: 'other' });
    core.logs.append(doomed, 'output');

    await deleteCard(core.board, core.logs, doomed);

    expect(core.card(doomed)).toBeUndefined();
    expect(core.card(partner)?.raceGroupId).toBeUndefined();
    expect(core.card(bystander)?.raceGroupId).toBe('other');
    expect(core.logs.has(doomed)).toBe(false);
    expect(core.calls('discard_worktree')).toEqual([
      { projectPath: PROJECT, branchName: 'zarn/custom-branch', worktreePath: worktreeOf(doomed), usesGit: true, cardTitle: 'Doomed' },
    ]);
    expect(core.calls('close_card_pty')).toEqual([{ cardId: doomed }]);
  });

  it('uses the recorded worktree and the default branch name', async () => {
    const core = createTestCore();
    const id = core.addCard('Worked', { worktreePath: '/elsewhere/wt' });
    expect(await deleteCard(core.board, core.logs, id)).toBe('');
    expect(core.calls('discard_worktree')).toEqual([
      { projectPath: PROJECT, branchName: `zarn/${id}`, worktreePath: '/elsewhere/wt', usesGit: true, cardTitle: 'Worked' },
    ]);
    expect(core.calls('resolve_worktree_path_command')).toEqual([]);
  });

  it('answers the notice of the copy kept of its work', async () => {
    const core = createTestCore({ handlers: { discard_worktree: () => '/data/recovery/app-c-20270115T080000Z' } });
    const id = core.addCard('Half done', { worktreePath: '/w' });
    expect(await deleteCard(core.board, core.logs, id)).toBe(
      'Discarded “Half done”. A copy of its work was kept in Settings → Recovered work.',
    );
  });

  it.each([
    ['a card that never ran', {}, {}],
    ['a project without git', { worktreePath: '/w' }, { usesGit: false }],
  ])('discards nothing for %s', async (_name, fields, settings) => {
    const core = createTestCore({ settings });
    const id = core.addCard('Plain', fields);
    await deleteCard(core.board, core.logs, id);
    expect(core.card(id)).toBeUndefined();
    expect(core.calls('discard_worktree')).toEqual([]);
  });

  it('keeps the card and its log when the worktree cannot be discarded', async () => {
    const core = createTestCore();
    const id = core.addCard('Stuck', { worktreePath: '/w', raceGroupId: 'race' });
    const partner = core.addCard('Partner', { raceGroupId: 'race' });
    core.logs.append(id, 'output');
    core.fail('discard_worktree', "fatal: '/w' contains modified or untracked files, use --force to delete it");
    await expect(deleteCard(core.board, core.logs, id)).rejects.toBe(
      "fatal: '/w' contains modified or untracked files, use --force to delete it",
    );
    expect(core.card(id)).toBeDefined();
    expect(core.card(partner)?.raceGroupId).toBe('race');
    expect(core.logs.has(id)).toBe(true);
    expect(core.calls('close_card_pty')).toEqual([]);
  });

  it('still deletes when the session cannot be closed', async () => {
    const core = createTestCore();
    const id = core.addCard('Quiet');
    core.fail('close_card_pty', 'registry gone');
    await deleteCard(core.board, core.logs, id);
    expect(core.card(id)).toBeUndefined();
  });
});

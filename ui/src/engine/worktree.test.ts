import { describe, expect, it } from 'vitest';
import { activeSettings } from '../board/operations';
import type { Card } from '../board/types';
import { createTestCore, PROJECT, worktreeOf } from './testCore';
import { discardWorktree } from './worktree';

describe("discarding a card's worktree", () => {
  it.each<[string, Partial<Card>, boolean, (id: string) => string, number]>([
    ['the recorded folder', { worktreePath: '/elsewhere/wt' }, true, () => '/elsewhere/wt', 0],
    ["the core's folder for the card when none is recorded", {}, true, worktreeOf, 1],
    ['the project folder in a project without git', {}, false, () => PROJECT, 0],
  ])('names %s and the card’s branch', async (_name, fields, usesGit, folder, lookups) => {
    const core = createTestCore({ settings: { usesGit } });
    const id = core.addCard('Worked', fields);
    await discardWorktree(core.card(id)!, activeSettings(core.board.store.getState()));
    expect(core.calls('discard_worktree')).toEqual([
      { projectPath: PROJECT, branchName: `zarn/${id}`, worktreePath: folder(id), usesGit, cardTitle: 'Worked' },
    ]);
    expect(core.calls('resolve_worktree_path_command')).toHaveLength(lookups);
  });
});

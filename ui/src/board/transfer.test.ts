import { describe, expect, it } from 'vitest';
import { addCard, initialBoardState, updateCard, updateSettings } from './operations';
import type { BoardState, Card, Project } from './types';
import {
  alreadyOnBoardQuestion,
  exportBoardText,
  exportFileName,
  importSummary,
  mergeIntoProject,
  parseBoardExport,
  projectsAlreadyOnBoard,
} from './transfer';
import { createBoard } from './store';

let counter = 0;
const newId = () => `new-${++counter}`;

describe('export', () => {
  it('writes the marker, version and time first and drops agent logs', () => {
    let state = addCard(initialBoardState('p1', 0), { title: 'T', description: '', attachedFiles: [] }, 'c1', 1);
    state = updateCard(state, 'c1', { agentLog: 'secret output' }, 2);
    const now = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6));
    const text = exportBoardText(state, now);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['kind', 'version', 'exportedAt', 'projects']);
    expect(parsed).toMatchObject({ kind: 'zarn-board-export', version: 1, exportedAt: '2026-01-02T03:04:05.006Z' });
    expect(text).not.toContain('secret output');
    expect(text).toContain('\n  "kind"');
    expect(exportFileName(now)).toBe('zarn-board-2026-01-02.json');
  });
});

describe('import', () => {
  it.each([
    ['{not json', 'Not a valid JSON file.'],
    ['42', 'Not a Zarn board export (missing zarn-board-export marker).'],
    ['{"kind":"other","projects":[]}', 'Not a Zarn board export (missing zarn-board-export marker).'],
    ['{"kind":"zarn-board-export","projects":{}}', 'Not a Zarn board export (missing zarn-board-export marker).'],
    ['{"kind":"zarn-board-export","projects":[{"id":1,"cards":[]},{"id":"x"}]}', 'The export contains no projects.'],
  ])('refuses %s', (text, message) => {
    expect(parseBoardExport(text, newId, 5)).toEqual({ ok: false, message });
  });

  it('adds the projects again with new ids when the same file is imported twice', () => {
    let state = addCard(initialBoardState('p1', 0), { title: 'T', description: '', attachedFiles: [] }, 'c1', 1);
    state = updateCard(state, 'c1', { agentStatus: 'running', columnId: 'in-progress' }, 1);
    const text = exportBoardText(state, new Date());
    const { store, actions } = createBoard({ newId, now: () => 9 });
    for (let round = 0; round < 2; round += 1) {
      const result = parseBoardExport(text, newId, 9);
      if (!result.ok) throw new Error(result.message);
      expect(actions.importProjects(result.projects)).toBe(1);
    }
    const projects = store.getState().projects;
    expect(projects).toHaveLength(3);
    const ids = projects.map((project) => project.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids).not.toContain('p1');
    expect(projects[2]?.cards[0]?.agentStatus).toBe('idle');
    expect(projects[2]?.updatedAt).toBe(9);
    expect(store.getState().activeProjectId).toBe(ids[2]);
  });

  // A project mid-race beside a card with a worktree, as a board holds them.
  function boardWithRaceAndWorktree(): BoardState {
    const card = { title: 'T', description: '', attachedFiles: [] };
    let state = initialBoardState('p1', 0);
    for (const id of ['racer-a', 'racer-b', 'other-race-a', 'other-race-b', 'worked']) state = addCard(state, card, id, 1);
    state = updateCard(state, 'racer-a', { raceGroupId: 'race-1', columnId: 'in-review' }, 1);
    state = updateCard(state, 'racer-b', { raceGroupId: 'race-1', columnId: 'in-review' }, 1);
    state = updateCard(state, 'other-race-a', { raceGroupId: 'race-2' }, 1);
    state = updateCard(state, 'other-race-b', { raceGroupId: 'race-2' }, 1);
    state = updateCard(
      state,
      'worked',
      {
        columnId: 'in-review',
        branchName: 'zarn/worked',
        worktreePath: '/home/ann/zarn-worktrees/worked',
        agentWorkspacePath: '/home/ann/zarn-worktrees/worked/app',
        terminalSessionId: '/home/ann/zarn-worktrees/worked',
        diffStats: { additions: 2, deletions: 0, files: 1 },
      },
      1,
    );
    const template = { id: 'template-1', name: 'T', title: 'T', description: '', attachedFiles: [] };
    return updateSettings(state, { cardTemplates: [template] }, 1);
  }

  function identities(projects: readonly Project[]): string[] {
    return projects.flatMap((project) => [
      project.id,
      ...(project.settings.cardTemplates ?? []).map((template) => template.id),
      ...project.cards.flatMap((card) => [card.id, ...(card.raceGroupId === undefined ? [] : [card.raceGroupId])]),
    ]);
  }

  it('gives every imported card a fresh id, keeps race partners together and drops the old worktree', () => {
    const original = boardWithRaceAndWorktree();
    const text = exportBoardText(original, new Date());
    const { store, actions } = createBoard({ newId, now: () => 9 });
    store.setState(original, true);
    for (let round = 0; round < 2; round += 1) {
      const result = parseBoardExport(text, newId, 9);
      if (!result.ok) throw new Error(result.message);
      actions.importProjects(result.projects);
    }
    const [kept, ...imported] = store.getState().projects;
    expect(kept).toEqual(original.projects[0]);
    expect(imported).toHaveLength(2);

    // Nothing imported shares an id with the board, with the other import, or with itself.
    const known = new Set(identities([kept!]));
    for (const copy of imported) {
      expect(copy.cards).toHaveLength(5);
      const ids = copy.cards.map((card) => card.id);
      expect(ids.filter((id) => known.has(id))).toEqual([]);
      expect(new Set(ids).size).toBe(5);
      const groups = copy.cards.map((card) => card.raceGroupId);
      expect(groups.filter((group) => group !== undefined && known.has(group))).toEqual([]);
      // The two races stay two pairs, in the order the cards were exported.
      expect(groups[0]).toBeDefined();
      expect(groups[0]).toBe(groups[1]);
      expect(groups[2]).toBeDefined();
      expect(groups[2]).toBe(groups[3]);
      expect(groups[0]).not.toBe(groups[2]);
      expect(groups[4]).toBeUndefined();
      const worked = copy.cards[4]!;
      for (const field of ['branchName', 'worktreePath', 'agentWorkspacePath', 'terminalSessionId']) {
        expect(worked).not.toHaveProperty(field);
      }
      // Its branch and worktree stayed behind: it waits in Tasks to be started again, with no counts.
      expect(worked).toMatchObject({ columnId: 'tasks', agentStatus: 'idle', importedWithoutWorktree: true });
      expect(worked).not.toHaveProperty('diffStats');
      expect(copy.settings.cardTemplates?.map((template) => template.name)).toEqual(['T']);
      expect(identities([copy]).filter((id) => known.has(id))).toEqual([]);
      for (const id of identities([copy])) known.add(id);
    }
  });

  it('brings back in Tasks every card that had a branch or worktree, except done ones', () => {
    const card = { title: 'T', description: '', attachedFiles: [] };
    let state = initialBoardState('p1', 0);
    const cases: [string, Partial<Card>, string, boolean][] = [
      ['reviewed', { columnId: 'in-review', branchName: 'zarn/reviewed', agentHasChanges: true }, 'tasks', true],
      ['stopped', { columnId: 'in-progress', agentStatus: 'running', worktreePath: '/w/zarn-worktrees/stopped' }, 'tasks', true],
      ['failed', { columnId: 'tasks', worktreePath: '/w/zarn-worktrees/failed', pendingFollowUp: 'and this' }, 'tasks', true],
      ['merged', { columnId: 'done', branchName: 'zarn/merged' }, 'done', false],
      ['never-started', { columnId: 'tasks' }, 'tasks', false],
      ['plain-folder', { columnId: 'in-review', diffStats: { additions: 1, deletions: 0, files: 1 } }, 'in-review', false],
    ];
    for (const [id, fields] of cases) state = updateCard(addCard(state, card, id, 1), id, { ...fields, agentLog: `log of ${id}` }, 1);
    const result = parseBoardExport(exportBoardText(state, new Date()), newId, 9);
    if (!result.ok) throw new Error(result.message);
    const cards = result.projects[0]!.cards;
    cases.forEach(([id, , column, notice], index) => {
      const imported = cards[index]!;
      expect([id, imported.columnId, imported.importedWithoutWorktree === true]).toEqual([id, column, notice]);
      expect(imported.agentStatus).toBe('idle');
      if (notice) {
        for (const field of ['diffStats', 'agentHasChanges', 'pendingFollowUp', 'branchName', 'worktreePath']) {
          expect(imported).not.toHaveProperty(field);
        }
      }
    });
  });
});

describe('importing a project already on the board', () => {
  const project = (id: string, path: string, cards: [string, string][], templates: string[] = []): Project => ({
    id,
    updatedAt: 0,
    settings: {
      ...initialBoardState(id, 0).projects[0]!.settings,
      projectPath: path,
      cardTemplates: templates.map((name) => ({ id: `${id}-${name}`, name, title: name, description: '', attachedFiles: [] })),
    },
    cards: cards.map(([title, description], index) => ({
      id: `${id}-card-${index}`,
      title,
      description,
      attachedFiles: [],
      columnId: 'tasks',
      agentStatus: 'idle',
      agentLog: '',
    })),
  });

  it('finds it by its folder, whatever the trailing slashes', () => {
    const board = [project('a', '/home/ann/app', []), project('b', '/home/ann/web/', []), project('blank', '', [])];
    const imported = [project('x', '/home/ann/web', []), project('y', '/home/ann/app/', []), project('z', '/home/ann/other', []), project('w', ' ', [])];
    const found = projectsAlreadyOnBoard(board, imported);
    expect([...found].map(([importedId, existing]) => [importedId, existing.id])).toEqual([
      ['x', 'b'],
      ['y', 'a'],
    ]);
  });

  it('merges its cards and templates in without those already there', () => {
    const existing = project('a', '/app', [['Fix the login', 'steps'], ['Add tests', '']], ['Bug']);
    const imported = project('x', '/app', [['Add tests', ''], ['Fix the login', 'other steps'], ['Write docs', '']], ['Bug', 'Feature']);
    const merged = mergeIntoProject(existing, imported, 7);
    expect(merged.id).toBe('a');
    expect(merged.updatedAt).toBe(7);
    expect(merged.cards.map((card) => [card.title, card.description])).toEqual([
      ['Fix the login', 'steps'],
      ['Add tests', ''],
      ['Fix the login', 'other steps'],
      ['Write docs', ''],
    ]);
    expect(merged.settings.cardTemplates?.map((template) => template.id)).toEqual(['a-Bug', 'x-Feature']);
    expect(mergeIntoProject(merged, imported, 8).cards).toHaveLength(4);
  });

  it('asks and reports in words', () => {
    expect(alreadyOnBoardQuestion(['calculator'])).toBe(
      '"calculator" is already on the board. Add it again as a new project, or merge its cards into the one there?',
    );
    expect(alreadyOnBoardQuestion(['a', 'b'])).toBe(
      '"a", "b" are already on the board. Add them again as new projects, or merge their cards into the ones there?',
    );
    expect(importSummary(2, 0)).toBe('Imported 2 projects.');
    expect(importSummary(0, 1)).toBe('Imported and merged 1 project into the board.');
    expect(importSummary(1, 2)).toBe('Imported 1 project and merged 2 projects into the board.');
  });
});

import { describe, expect, it } from 'vitest';
import { addCard, initialBoardState, updateCard } from './operations';
import { exportBoardText, exportFileName, parseBoardExport } from './transfer';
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
});

import { describe, expect, it } from 'vitest';
import { PERSISTED_LOG_CAP, TRUNCATION_MARKER, truncateLog } from './agentLog';
import { activeCards, activeProject, defaultSettings, parallelLimit } from './operations';
import { BOARD_KEY, BOARD_STORE_FILE, LEGACY_BOARD_STORE_FILE, type OpenStore } from './persistence';
import { createBoard } from './store';
import { MemoryLocalStorage, MemoryStoreFiles, troubledStore, type StoreStep } from './testStores';

function newBoard() {
  let counter = 0;
  return createBoard({ newId: () => `id-${++counter}`, now: () => 1000 });
}

function stored(state: unknown): string {
  return JSON.stringify({ state, version: 0 });
}

function card(fields: Record<string, unknown>) {
  return { id: 'c', title: 'Card', description: '', attachedFiles: [], columnId: 'tasks', agentStatus: 'idle', agentLog: '', ...fields };
}

function project(fields: Record<string, unknown> = {}) {
  return { id: 'p', settings: { projectPath: '/home/ann/app' }, cards: [], updatedAt: 1, ...fields };
}

function savedBoard(files: MemoryStoreFiles): { state: { projects: unknown[]; activeProjectId: string | null }; version: number } {
  return JSON.parse(files.saved.get(BOARD_STORE_FILE)?.[BOARD_KEY] as string);
}

const savedName = (files: MemoryStoreFiles) =>
  (savedBoard(files).state.projects[0] as { settings: { projectName: string } }).settings.projectName;

describe('loading the board', () => {
  it('with nothing stored shows one default project and writes it once normalised', async () => {
    const files = new MemoryStoreFiles();
    const { store, actions } = newBoard();
    await actions.load(files.open, new MemoryLocalStorage());
    const state = store.getState();
    expect(state.projects).toHaveLength(1);
    expect(activeProject(state)?.settings).toEqual(defaultSettings());
    const written = savedBoard(files);
    expect(written.version).toBe(0);
    expect(written.state.activeProjectId).toBe(state.activeProjectId);
    expect(Object.keys(written.state)).toEqual(['projects', 'activeProjectId']);
  });

  it('repairs stored cards and settings', async () => {
    const cards = [
      card({ id: 'todo', columnId: 'todo' }),
      card({ id: 'backlog', columnId: 'backlog' }),
      card({ id: 'running', columnId: 'in-progress', agentStatus: 'running', agentLog: 'q'.repeat(12001) }),
      card({ id: 'queued', columnId: 'in-review', queued: true }),
      card({ id: 'files', attachedFiles: 'nope', agentLog: undefined }),
    ];
    const settings = {
      projectPath: '/home/ann/app',
      defaultBranch: ' ',
      selectedAgentId: '',
      agentCommandTemplate: 'claude "{{prompt}}"   --bare  --verbose',
      maxParallelAgents: 9,
    };
    const files = new MemoryStoreFiles({
      [BOARD_STORE_FILE]: { [BOARD_KEY]: stored({ projects: [project({ settings, cards })], activeProjectId: 'p' }) },
    });
    const { store, actions } = newBoard();
    await actions.load(files.open, new MemoryLocalStorage());
    const loaded = activeCards(store.getState());
    expect(Object.fromEntries(loaded.map((c) => [c.id, c.columnId]))).toMatchObject({ todo: 'tasks', backlog: 'tasks' });
    const running = loaded.find((c) => c.id === 'running');
    expect(running?.agentStatus).toBe('idle');
    expect(running?.agentLog).toBe(`${TRUNCATION_MARKER}\n${'q'.repeat(12000)}`);
    expect(loaded.find((c) => c.id === 'queued')?.queued).toBe(false);
    expect(loaded.find((c) => c.id === 'files')).toMatchObject({ attachedFiles: [], agentLog: '' });

    const repaired = activeProject(store.getState())?.settings;
    expect(repaired).toMatchObject({
      defaultBranch: 'main',
      selectedAgentId: 'claude',
      agentCommandTemplate: 'claude "{{prompt}}" --verbose',
      maxParallelAgents: 5,
      usesGit: false,
      openCodeModel: '',
      notifyOnAgentComplete: true,
      autoQueue: true,
      autoArchiveMergedPrs: true,
    });
  });

  it.each([
    [0, 1],
    [2.4, 2],
    [undefined, undefined],
  ])('stores a maxParallelAgents of %s as %s', async (value, expected) => {
    const settings = { projectPath: '/x', maxParallelAgents: value };
    const files = new MemoryStoreFiles({
      [BOARD_STORE_FILE]: { [BOARD_KEY]: stored({ projects: [project({ settings })], activeProjectId: 'p' }) },
    });
    const { store, actions } = newBoard();
    await actions.load(files.open, new MemoryLocalStorage());
    const loaded = activeProject(store.getState())?.settings;
    expect(loaded?.maxParallelAgents).toBe(expected);
    expect(parallelLimit(loaded ?? defaultSettings())).toBe(expected ?? 5);
  });

  it('turns the single-project shape into one project holding its cards', async () => {
    const files = new MemoryStoreFiles({
      [BOARD_STORE_FILE]: {
        [BOARD_KEY]: stored({ settings: { projectPath: '/old', projectName: 'Old' }, cards: [card({ id: 'k' })] }),
      },
    });
    const { store, actions } = newBoard();
    await actions.load(files.open, new MemoryLocalStorage());
    const state = store.getState();
    expect(state.projects).toHaveLength(1);
    expect(activeProject(state)?.settings).toMatchObject({ projectPath: '/old', projectName: 'Old', defaultBranch: 'main' });
    expect(activeCards(state).map((c) => c.id)).toEqual(['k']);
  });

  it('replaces a dangling activeProjectId with the first project', async () => {
    const files = new MemoryStoreFiles({
      [BOARD_STORE_FILE]: {
        [BOARD_KEY]: stored({ projects: [project({ id: 'first' }), project({ id: 'second' })], activeProjectId: 'gone' }),
      },
    });
    const { store, actions } = newBoard();
    await actions.load(files.open, new MemoryLocalStorage());
    expect(store.getState().activeProjectId).toBe('first');
    expect(savedBoard(files).state.activeProjectId).toBe('first');
  });

  it('copies a board from the legacy file into the current one', async () => {
    const legacy = stored({ projects: [project({ id: 'legacy' })], activeProjectId: 'legacy' });
    const files = new MemoryStoreFiles({ [LEGACY_BOARD_STORE_FILE]: { [BOARD_KEY]: legacy } });
    const { store, actions } = newBoard();
    await actions.load(files.open, new MemoryLocalStorage());
    expect(store.getState().activeProjectId).toBe('legacy');
    expect(savedBoard(files).state.activeProjectId).toBe('legacy');
    expect(files.saved.get(LEGACY_BOARD_STORE_FILE)?.[BOARD_KEY]).toBe(legacy);
  });

  it('takes the old local-storage item once, and leaves the current one in place', async () => {
    const local = new MemoryLocalStorage({
      'oskel-board': stored({ projects: [project({ id: 'oskel' })], activeProjectId: 'oskel' }),
      'zarn-board': stored({ projects: [project({ id: 'zarn' })], activeProjectId: 'zarn' }),
    });
    const files = new MemoryStoreFiles();
    const { store, actions } = newBoard();
    await actions.load(files.open, local);
    expect(store.getState().activeProjectId).toBe('oskel');
    expect(local.items['oskel-board']).toBeUndefined();
    expect(local.items['zarn-board']).toBeDefined();
  });

});

describe('a board store that cannot be read', () => {
  const board = stored({ projects: [project({ id: 'real' })], activeProjectId: 'real' });
  const folderMessage = 'The store file /data/zarn-board.json is a folder, not a file';
  it.each<[string, string, StoreStep, string]>([
    ['the board file cannot be opened', BOARD_STORE_FILE, 'open', folderMessage],
    ['the board key cannot be read', BOARD_STORE_FILE, 'get', 'Cannot create the data folder /data: Not a directory'],
    ['the legacy file cannot be opened', LEGACY_BOARD_STORE_FILE, 'open', 'The store file /data/oskel-board.json does not hold a JSON object'],
  ])('when %s: shows the error and writes nothing for the rest of the session', async (_, file, step, message) => {
    const files = new MemoryStoreFiles({ [LEGACY_BOARD_STORE_FILE]: { [BOARD_KEY]: board } });
    const trouble = troubledStore(files, { file, step, message });
    const local = new MemoryLocalStorage({ 'zarn-board': board });
    const { store, storage, actions } = newBoard();
    const blank = store.getState();
    await actions.load(trouble.open, local);
    expect(storage.getState()).toEqual({ loadError: message, saveError: null });
    expect(store.getState()).toBe(blank);

    // Everything a person or the start-up does next stays in memory only.
    actions.updateSettings({ projectPath: '/home/ann/app' });
    actions.addCard({ title: 'Typed after the failed read', description: '', attachedFiles: [] });
    actions.importProjects([{ ...blank.projects[0]!, id: 'imported' }]);
    await actions.load(trouble.open, local);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(trouble.calls.filter((call) => call.startsWith('set') || call.startsWith('save'))).toEqual([]);
    expect(files.saved.get(BOARD_STORE_FILE)).toBeUndefined();
    expect(files.saved.get(LEGACY_BOARD_STORE_FILE)).toEqual({ [BOARD_KEY]: board });
    expect(local.items['zarn-board']).toBe(board);
    const inMemory = store.getState().projects.flatMap((p) => p.cards.map((c) => c.title));
    expect(inMemory).toEqual(['Typed after the failed read']);
  });
});

describe('a board store that cannot be written', () => {
  it('shows a failed save until a later write reaches the disk, keeping the board in memory', async () => {
    const files = new MemoryStoreFiles();
    let full = false;
    const message = 'Failed to save /data/zarn-board.json: No space left on device';
    const trouble = troubledStore(files, { file: BOARD_STORE_FILE, step: 'save', message, failing: () => full });
    const { store, storage, actions } = newBoard();
    await actions.load(trouble.open, new MemoryLocalStorage());
    expect(storage.getState().saveError).toBeNull();

    full = true;
    actions.updateSettings({ projectName: 'kept in memory' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(storage.getState()).toEqual({ loadError: null, saveError: message });
    expect(activeProject(store.getState())?.settings.projectName).toBe('kept in memory');
    expect(savedName(files)).toBe('');

    full = false;
    actions.updateSettings({ projectName: 'saved at last' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(storage.getState().saveError).toBeNull();
    expect(savedName(files)).toBe('saved at last');
  });
});

describe('writing the board', () => {
  it('writes every change after the read, with logs cut and view state left out', async () => {
    const files = new MemoryStoreFiles();
    const { store, actions } = newBoard();
    actions.updateSettings({ projectName: 'before the read' });
    await actions.load(files.open, new MemoryLocalStorage());
    expect(activeProject(store.getState())?.settings.projectName).toBe('before the read');
    const id = actions.addCard({ title: 'Task', description: '', attachedFiles: [] });
    actions.updateCard(id, { agentLog: 'L'.repeat(20000) });
    actions.setBoardSearch('search text');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const written = JSON.stringify(savedBoard(files));
    expect(written).toContain(TRUNCATION_MARKER);
    expect(written).not.toContain('L'.repeat(12001));
    expect(written).not.toContain('search text');
    expect(activeCards(store.getState())[0]?.agentLog).toHaveLength(20000);
  });

  it('writes the whole board as it stands, re-encoding only a changed card', async () => {
    const files = new MemoryStoreFiles();
    const { store, actions } = newBoard();
    await actions.load(files.open, new MemoryLocalStorage());
    const first = actions.addCard({ title: 'First', description: 'with "quotes" and \u2028', attachedFiles: ['a.txt'] });
    actions.addCard({ title: 'Second', description: '', attachedFiles: [] });
    actions.updateCard(first, { agentLog: 'L'.repeat(20000), diffStats: { additions: 1, deletions: 2, files: 1 } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The plain encoding of the state, logs cut, for the written text to match byte for byte.
    const whole = () => {
      const state = store.getState();
      const projects = state.projects.map((each) => ({
        ...each,
        cards: each.cards.map((one) => ({ ...one, agentLog: truncateLog(one.agentLog, PERSISTED_LOG_CAP) })),
      }));
      return JSON.stringify({ state: { projects, activeProjectId: state.activeProjectId }, version: 0 });
    };
    const written = () => files.saved.get(BOARD_STORE_FILE)?.[BOARD_KEY];
    expect(written()).toBe(whole());
    actions.updateCard(first, { title: 'First, renamed' });
    actions.moveCard(first, 'done');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written()).toBe(whole());
    expect(written()).toContain('First, renamed');
  });

  // Each write is the whole board, so what counts is how many there are and which state wins.
  function countingStore(files: MemoryStoreFiles, beforeSave: () => Promise<void> = async () => {}) {
    const written: string[] = [];
    const open: OpenStore = async (file, options) => {
      const store = await files.open(file, options);
      return {
        ...store,
        setOnRevision: async (key, value, writer, base) => {
          if (key === BOARD_KEY) written.push(JSON.parse(value as string).state.projects[0].settings.projectName);
          return store.setOnRevision(key, value, writer, base);
        },
        save: async () => {
          await beforeSave();
          await store.save();
        },
      };
    };
    return { open, written };
  }

  it('writes a burst of changes once, with its last state', async () => {
    const files = new MemoryStoreFiles();
    const { open, written } = countingStore(files);
    const { actions } = newBoard();
    await actions.load(open, new MemoryLocalStorage());
    for (const name of ['a', 'b', 'c']) actions.updateSettings({ projectName: name });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written).toEqual(['', 'c']);
    expect(savedName(files)).toBe('c');
  });

  it('writes changes made during a write after it, newest last', async () => {
    const files = new MemoryStoreFiles();
    let release: () => void = () => {};
    let holding = false;
    const { open, written } = countingStore(files, () =>
      holding ? new Promise<void>((resolve) => (release = resolve)) : Promise.resolve(),
    );
    const { actions } = newBoard();
    await actions.load(open, new MemoryLocalStorage());
    holding = true;
    actions.updateSettings({ projectName: 'first' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    holding = false;
    actions.updateSettings({ projectName: 'second' });
    actions.updateSettings({ projectName: 'third' });
    release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written).toEqual(['', 'first', 'third']);
    expect(savedName(files)).toBe('third');
  });
});

// The board's one door: a state container holding `BoardState`, whose actions apply the plain
// operations of operations.ts and write the persisted part through to the board store. Views
// read it with `useBoard(selector)` and change it only through `board`; whether the board store
// could be read and the last write reached it, with `useBoardStorage(selector)`. Other pages on
// the same core change the same board: their writes are announced as "store-changed" and handed
// to `storeChanged`, and boardWriter.ts keeps the pages from writing over each other.
import { createStore, useStore } from 'zustand';
import type { StoreChanged } from '../bridge/commands';
import { newProject, initialBoardState, defaultSettings } from './operations';
import * as ops from './operations';
import { mergeLoadedState, normalizeBoard, type KeepRunning } from './normalize';
import { mergeIntoProject } from './transfer';
import { BoardWriter, type BoardChange } from './boardWriter';
import {
  BOARD_KEY,
  BOARD_STORE_FILE,
  readStoredBoard,
  storedState,
  type LocalItems,
  type OpenStore,
} from './persistence';
import { errorMessage } from '../util/errorMessage';
import type {
  BoardState,
  CardPatch,
  ColumnId,
  MainView,
  NewCard,
  Project,
  ProjectSettings,
  SettingsPatch,
  SidebarTab,
} from './types';

export interface BoardEnvironment {
  newId: () => string;
  now: () => number;
}

// The board store's health in this page. A load error is final for the page's lifetime: the
// board shown is not the stored one, so nothing may be written over it. A save error stands until
// a later write succeeds.
export interface BoardStorage {
  loadError: string | null;
  saveError: string | null;
}

// The event the core sends every page after a store changed.
export const STORE_CHANGED_EVENT = 'store-changed';

export type { StoreChanged };

const systemEnvironment: BoardEnvironment = { newId: () => crypto.randomUUID(), now: () => Date.now() };

export function createBoard(environment: BoardEnvironment = systemEnvironment) {
  const { newId, now } = environment;
  const store = createStore<BoardState>(() => initialBoardState(newId(), now()));
  const storage = createStore<BoardStorage>(() => ({ loadError: null, saveError: null }));
  // Set once the stored board has been read, and never when the read failed: writing without a
  // read board would replace the stored one with the blank board every page starts with.
  let writer: BoardWriter | null = null;
  let loading: Promise<void> | null = null;
  // This page's name in its writes, and the newest revision another page announced before the
  // stored board was read.
  const pageId = newId();
  let heardBeforeRead = 0;

  const commit = (change: BoardChange): void => {
    const previous = store.getState();
    const next = change(previous);
    if (next === previous) return;
    store.setState(next, true);
    if (writer && (next.projects !== previous.projects || next.activeProjectId !== previous.activeProjectId)) {
      void writer.write(change);
    }
  };

  // Another page's board replaces this page's projects; this page's selection, view state and
  // project on screen stay. Cards it shows as running stay so: a page runs them.
  const takeStored = (stored: unknown, reapply: BoardChange): void => {
    const current = store.getState();
    const merged = mergeLoadedState(current, storedState(stored), newId(), now());
    const taken = normalizeBoard(merged, () => newProject(newId(), defaultSettings(), now()), () => true);
    const activeProjectId = taken.projects.some((project) => project.id === current.activeProjectId)
      ? current.activeProjectId
      : taken.activeProjectId;
    store.setState(reapply({ ...current, projects: taken.projects, activeProjectId }), true);
  };

  const actions = {
    addCard(fields: NewCard): string {
      const id = newId();
      commit((state) => ops.addCard(state, fields, id, now()));
      return id;
    },
    updateCard: (cardId: string, patch: CardPatch) => commit((state) => ops.updateCard(state, cardId, patch, now())),
    removeCard: (cardId: string) => commit((state) => ops.removeCard(state, cardId, now())),
    moveCard: (cardId: string, columnId: ColumnId) => commit((state) => ops.moveCard(state, cardId, columnId, now())),
    updateSettings: (patch: SettingsPatch) => commit((state) => ops.updateSettings(state, patch, now())),
    getCard: (cardId: string) => ops.getCard(store.getState(), cardId),
    apply: (change: (state: BoardState) => BoardState) => commit(change),
    archiveAllDone: () => commit((state) => ops.archiveAllDone(state, now())),
    archiveCard: (cardId: string) => commit((state) => ops.archiveCard(state, cardId, now())),
    restoreCard: (cardId: string) => commit((state) => ops.restoreCard(state, cardId, now())),
    focusTask: (cardId: string | null) => commit((state) => ops.focusTask(state, cardId)),
    setContextTargetCardId: (cardId: string | null) => commit((state) => ops.setContextTargetCardId(state, cardId)),
    setLeftSidebarTab: (tab: SidebarTab) => commit((state) => ops.setLeftSidebarTab(state, tab)),
    setMainView: (view: MainView) => commit((state) => ops.setMainView(state, view, now())),
    attachFileToCard: (cardId: string, path: string) =>
      commit((state) => ops.attachFileToCard(state, cardId, path, now())),
    refreshFileExplorer: () => commit(ops.refreshFileExplorer),
    setBoardSearch: (text: string) => commit((state) => ops.setBoardSearch(state, text)),
    setBoardFilterWaiting: (on: boolean) => commit((state) => ops.setBoardFilterWaiting(state, on)),
    addProject(settings: ProjectSettings): string {
      const id = newId();
      commit((state) => ops.addProject(state, settings, id, now()));
      return id;
    },
    removeProject: (projectId: string) => commit((state) => ops.removeProject(state, projectId)),
    switchProject: (projectId: string) => commit((state) => ops.switchProject(state, projectId)),
    importProjects(projects: Project[]): number {
      commit((state) => ops.importProjects(state, projects));
      return projects.length;
    },

    // The imported project's cards and templates join the project `existingId` (see
    // transfer.mergeIntoProject).
    mergeImportedProject(existingId: string, imported: Project): void {
      commit((state) => ({
        ...state,
        projects: state.projects.map((project) => (project.id === existingId ? mergeIntoProject(project, imported, now()) : project)),
      }));
    },

    // Reads the stored board once, repairs it and writes the repaired board back; from then on
    // every change is written through. When the read fails the board stays as it is, the error
    // is kept in `storage` and nothing is ever written from this page. Cards stored as running
    // stay so only where `keepRunning` says the core still has their run.
    // A second call shares the first one's read.
    load(openStore: OpenStore, local: LocalItems, keepRunning?: KeepRunning): Promise<void> {
      loading ??= (async () => {
        let stored: Awaited<ReturnType<typeof readStoredBoard>>;
        try {
          stored = await readStoredBoard(openStore, local);
        } catch (error) {
          console.error('Failed to read the board:', error);
          storage.setState({ loadError: errorMessage(error) });
          return;
        }
        const merged = mergeLoadedState(store.getState(), storedState(stored.value), newId(), now());
        const normalized = normalizeBoard(merged, () => newProject(newId(), defaultSettings(), now()), keepRunning);
        store.setState(normalized, true);
        const shared = { current: () => store.getState(), take: takeStored };
        writer = new BoardWriter(openStore, pageId, stored.revision, shared, (saveError) => {
          if (storage.getState().saveError !== saveError) storage.setState({ saveError });
        });
        const written = writer.write();
        if (heardBeforeRead > stored.revision) void writer.heard(heardBeforeRead);
        await written;
      })();
      return loading;
    },

    // A "store-changed" event. Only another page's write of the board counts.
    storeChanged(change: StoreChanged): void {
      if (change.name !== BOARD_STORE_FILE || change.key !== BOARD_KEY || change.writer === pageId) return;
      if (writer) void writer.heard(change.revision);
      else heardBeforeRead = Math.max(heardBeforeRead, change.revision);
    },

    // Reads the stored board again after events may have been missed (the connection was lost).
    recheckStored(): Promise<void> {
      return writer?.recheck() ?? Promise.resolve();
    },
  };

  return { store, storage, actions };
}

const shared = createBoard();

export const boardStore = shared.store;
export const boardStorage = shared.storage;
export const board = shared.actions;

export function useBoard<T>(selector: (state: BoardState) => T): T {
  return useStore(boardStore, selector);
}

export function useBoardStorage<T>(selector: (state: BoardStorage) => T): T {
  return useStore(boardStorage, selector);
}

// Where the board survives a restart: the key "zarn-board" of the store file "zarn-board.json",
// holding the JSON text of {state, version}. Older installs kept it in "oskel-board.json" or in
// the webview's local storage; the first read copies such a board into the current file.
import { PERSISTED_LOG_CAP, truncateLog } from './agentLog';
import { isObject } from './normalize';
import type { BoardState } from './types';

export const BOARD_STORE_FILE = 'zarn-board.json';
export const LEGACY_BOARD_STORE_FILE = 'oskel-board.json';
export const BOARD_KEY = 'zarn-board';
export const LEGACY_LOCAL_KEY = 'oskel-board';
export const BOARD_VERSION = 0;

// The part of the platform's key-value store that the board needs.
export interface KeyValueStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

export type OpenStore = (file: string, options: { autoSave: boolean }) => Promise<KeyValueStore>;

export type LocalItems = Pick<Storage, 'getItem' | 'removeItem'>;

export function persistedText(state: BoardState): string {
  const projects = state.projects.map((project) => ({
    ...project,
    cards: project.cards.map((card) => ({ ...card, agentLog: truncateLog(card.agentLog, PERSISTED_LOG_CAP) })),
  }));
  return JSON.stringify({ state: { projects, activeProjectId: state.activeProjectId }, version: BOARD_VERSION });
}

function readLocal(local: LocalItems): string | null {
  const legacy = local.getItem(LEGACY_LOCAL_KEY);
  if (legacy !== null) {
    local.removeItem(LEGACY_LOCAL_KEY);
    return legacy;
  }
  return local.getItem(BOARD_KEY);
}

async function readLegacyFile(openStore: OpenStore): Promise<unknown> {
  try {
    const legacy = await openStore(LEGACY_BOARD_STORE_FILE, { autoSave: false });
    return await legacy.get(BOARD_KEY);
  } catch {
    return null;
  }
}

// Finds the stored board value, the first source with one winning; null when there is none.
export async function readStoredBoard(openStore: OpenStore, local: LocalItems): Promise<unknown> {
  let store: KeyValueStore;
  let current: unknown;
  try {
    store = await openStore(BOARD_STORE_FILE, { autoSave: true });
    current = await store.get(BOARD_KEY);
  } catch {
    return readLocal(local);
  }
  if (current !== null && current !== undefined) return current;
  const found = (await readLegacyFile(openStore)) ?? readLocal(local);
  if (found === null || found === undefined) return null;
  try {
    await store.set(BOARD_KEY, found);
    await store.save();
  } catch {
    // The board was still found; the copy is tried again on the next start.
  }
  return found;
}

// The `state` member of a stored value, which is JSON text (or, from a hand-edited file, the
// object itself); null when it cannot be read.
export function storedState(value: unknown): unknown {
  let parsed = value;
  if (typeof value === 'string') {
    try {
      parsed = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return isObject(parsed) && 'state' in parsed ? parsed.state : null;
}

// Writes every change in order; each write carries the complete persisted subset, so the last
// one to finish wins. A write that has not begun yet takes the newest board when it begins: on a
// large board each write is a full serialisation and transfer, and a burst of changes (a card
// started, five cards finishing) needs only its last state on disk. Failures are swallowed: the
// board in memory stays as it is.
export class BoardWriter {
  private queue: Promise<void> = Promise.resolve();
  private newest: BoardState | null = null;

  constructor(private readonly openStore: OpenStore) {}

  write(state: BoardState): Promise<void> {
    const alreadyWaiting = this.newest !== null;
    this.newest = state;
    if (alreadyWaiting) return this.queue;
    this.queue = this.queue.then(async () => {
      const newest = this.newest!;
      this.newest = null;
      try {
        const text = persistedText(newest);
        const store = await this.openStore(BOARD_STORE_FILE, { autoSave: true });
        await store.set(BOARD_KEY, text);
        await store.save();
      } catch (error) {
        console.error('Failed to save the board:', error);
      }
    });
    return this.queue;
  }
}

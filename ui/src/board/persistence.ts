// Where the board survives a restart: the key "zarn-board" of the store file "zarn-board.json",
// holding the JSON text of {state, version}. Older installs kept it in "oskel-board.json" or in
// the webview's local storage; the first read copies such a board into the current file.
//
// A store file that cannot be read is a failed read, never an empty board: saving the blank
// board over it would destroy the real one. Failed writes are reported, not swallowed.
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

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Finds the stored board value, the first source with one winning; null when there is none.
// Rejects with the store's message when a store file cannot be read (a missing file is no
// failure: the store opens it empty).
export async function readStoredBoard(openStore: OpenStore, local: LocalItems): Promise<unknown> {
  const store = await openStore(BOARD_STORE_FILE, { autoSave: true });
  const current = await store.get(BOARD_KEY);
  if (current !== null && current !== undefined) return current;
  const legacy = await openStore(LEGACY_BOARD_STORE_FILE, { autoSave: false });
  const found = (await legacy.get(BOARD_KEY)) ?? readLocal(local);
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

// Called after every write: null when it reached the disk, else the store's message.
export type WriteOutcome = (error: string | null) => void;

// Writes every change in order; each write carries the complete persisted subset, so the last
// one to finish wins. A write that has not begun yet takes the newest board when it begins: on a
// large board each write is a full serialisation and transfer, and a burst of changes (a card
// started, five cards finishing) needs only its last state on disk. A failure leaves the board in
// memory as it is and is reported to `outcome`; the next change is written in full again.
export class BoardWriter {
  private queue: Promise<void> = Promise.resolve();
  private newest: BoardState | null = null;

  constructor(
    private readonly openStore: OpenStore,
    private readonly outcome: WriteOutcome = () => undefined,
  ) {}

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
        this.outcome(null);
      } catch (error) {
        console.error('Failed to save the board:', error);
        this.outcome(errorMessage(error));
      }
    });
    return this.queue;
  }
}

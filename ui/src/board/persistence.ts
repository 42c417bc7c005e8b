// Where the board survives a restart: the key "zarn-board" of the store file "zarn-board.json",
// holding the JSON text of {state, version}. Older installs kept it in "oskel-board.json" or in
// the webview's local storage; the first read copies such a board into the current file.
//
// A store file that cannot be read is a failed read, never an empty board: saving the blank
// board over it would destroy the real one. Failed writes are reported, not swallowed.
import { PERSISTED_LOG_CAP, truncateLog } from './agentLog';
import { isObject } from './normalize';
import type { BoardState, Card, Project } from './types';

export const BOARD_STORE_FILE = 'zarn-board.json';
export const LEGACY_BOARD_STORE_FILE = 'oskel-board.json';
export const BOARD_KEY = 'zarn-board';
export const LEGACY_LOCAL_KEY = 'oskel-board';
export const BOARD_VERSION = 0;

// A value read with the revision of its store, which counts the store's changes.
export interface RevisedValue {
  value: unknown;
  revision: number;
}

// What a write based on a revision did: `written` false when the store had moved past it.
export interface StoreWrite {
  written: boolean;
  revision: number;
}

// The part of the platform's key-value store that the board needs.
export interface KeyValueStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
  getRevised(key: string): Promise<RevisedValue>;
  // Sets the key only while the store is still at `baseRevision`; `writer` names this page in the
  // "store-changed" event the other pages hear.
  setOnRevision(key: string, value: unknown, writer: string, baseRevision: number): Promise<StoreWrite>;
}

export type OpenStore = (file: string, options: { autoSave: boolean }) => Promise<KeyValueStore>;

export type LocalItems = Pick<Storage, 'getItem' | 'removeItem'>;

// Each card's text, kept for as long as the card object lives: the board changes by replacing the
// cards that changed, so a write re-encodes only those, not the whole board (on a board of
// hundreds of cards with stored logs that is most of a write's cost to the page).
const cardTexts = new WeakMap<Card, string>();

function cardText(card: Card): string {
  let text = cardTexts.get(card);
  if (text === undefined) {
    text = JSON.stringify({ ...card, agentLog: truncateLog(card.agentLog, PERSISTED_LOG_CAP) });
    cardTexts.set(card, text);
  }
  return text;
}

// JSON.stringify(project), keys in their order, with the cards' texts taken from the cache.
function projectText(project: Project): string {
  const members: string[] = [];
  for (const [key, value] of Object.entries(project)) {
    const text = key === 'cards' ? `[${project.cards.map(cardText).join(',')}]` : JSON.stringify(value);
    if (text !== undefined) members.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${members.join(',')}}`;
}

export function persistedText(state: BoardState): string {
  const projects = `[${state.projects.map(projectText).join(',')}]`;
  const activeProjectId = JSON.stringify(state.activeProjectId);
  const active = activeProjectId === undefined ? '' : `,"activeProjectId":${activeProjectId}`;
  return `{"state":{"projects":${projects}${active}},"version":${BOARD_VERSION}}`;
}

function readLocal(local: LocalItems): string | null {
  const legacy = local.getItem(LEGACY_LOCAL_KEY);
  if (legacy !== null) {
    local.removeItem(LEGACY_LOCAL_KEY);
    return legacy;
  }
  return local.getItem(BOARD_KEY);
}

// Finds the stored board value, the first source with one winning; null when there is none. The
// revision is the board store's at the moment the value was read (or copied in). Rejects with the
// store's message when a store file cannot be read (a missing file is no failure: the store
// opens it empty).
export async function readStoredBoard(openStore: OpenStore, local: LocalItems): Promise<RevisedValue> {
  const store = await openStore(BOARD_STORE_FILE, { autoSave: true });
  const current = await store.getRevised(BOARD_KEY);
  if (current.value !== null && current.value !== undefined) return current;
  const legacy = await openStore(LEGACY_BOARD_STORE_FILE, { autoSave: false });
  const found = (await legacy.get(BOARD_KEY)) ?? readLocal(local);
  if (found === null || found === undefined) return current;
  try {
    const copied = await store.setOnRevision(BOARD_KEY, found, '', current.revision);
    // Another page stored a board meanwhile: that one is the current board.
    if (!copied.written) return await store.getRevised(BOARD_KEY);
    await store.save();
    return { value: found, revision: copied.revision };
  } catch {
    // The board was still found; the copy is tried again on the next start.
    return { value: found, revision: current.revision };
  }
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

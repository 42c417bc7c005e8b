// Live agent output, kept apart from the board so a busy agent never rewrites the board store.
// Each card's text is capped; the board only receives the persistable tail when a run ends.
// Listeners subscribe to one card: an append wakes that card's views only, so the work a burst
// of output causes grows with the number of cards that printed, not with the board.

export const IN_MEMORY_LOG_CAP = 48000;
export const PERSISTED_LOG_CAP = 12000;
export const TRUNCATION_MARKER = '…(log truncated)…';

// Applied to the whole text each time, so an older marker scrolls out with the old text and at
// most one marker ever stands at the head.
export function truncateLog(text: string, cap: number): string {
  if (text.length <= cap) return text;
  return `${TRUNCATION_MARKER}\n${text.slice(text.length - cap)}`;
}

type Listener = () => void;

// A card's live output as the pieces it arrived in. Appending keeps the piece as it is, and the
// pieces are joined and cut back to the cap only once they pass it by half: joining on every
// append would copy the whole capped text (tens of kilobytes) each time any card prints, a
// stream of short-lived strings the window's engine spends more on than on the output itself.
interface CardLog {
  pieces: string[];
  // Characters held in `pieces`; at least the cap's worth once the stream has passed it.
  held: number;
  // Characters ever appended: past the cap, the text begins with the truncation marker.
  appended: number;
  // `pieces` joined and capped, until the next append.
  text: string | null;
}

const COMPACT_SLACK = IN_MEMORY_LOG_CAP / 2;

export class AgentLogStore {
  private readonly logs = new Map<string, CardLog>();
  private readonly lastOutputAt = new Map<string, number>();
  private readonly listeners = new Map<string, Set<Listener>>();

  constructor(private readonly clock: () => number = Date.now) {}

  append(cardId: string, text: string): void {
    let log = this.logs.get(cardId);
    if (!log) {
      log = { pieces: [], held: 0, appended: 0, text: '' };
      this.logs.set(cardId, log);
    }
    if (text !== '') {
      log.pieces.push(text);
      log.held += text.length;
      log.appended += text.length;
      log.text = null;
      if (log.held > IN_MEMORY_LOG_CAP + COMPACT_SLACK) {
        const kept = log.pieces.join('').slice(-IN_MEMORY_LOG_CAP);
        log.pieces = [kept];
        log.held = kept.length;
      }
    }
    this.lastOutputAt.set(cardId, this.clock());
    this.notify(cardId);
  }

  clear(cardId: string): void {
    const hadLog = this.logs.delete(cardId);
    const hadTime = this.lastOutputAt.delete(cardId);
    if (hadLog || hadTime) this.notify(cardId);
  }

  has(cardId: string): boolean {
    return this.logs.has(cardId);
  }

  isEmpty(cardId: string): boolean {
    return (this.logs.get(cardId)?.appended ?? 0) === 0;
  }

  // The whole capped text: the stream itself, or past the cap the marker and its last cap's worth.
  get(cardId: string): string {
    const log = this.logs.get(cardId);
    if (!log) return '';
    if (log.text === null) {
      const joined = log.pieces.join('');
      log.text = log.appended > IN_MEMORY_LOG_CAP ? `${TRUNCATION_MARKER}\n${joined.slice(-IN_MEMORY_LOG_CAP)}` : joined;
    }
    return log.text;
  }

  // The last `chars` characters of get(), joining only the pieces they lie in.
  tail(cardId: string, chars: number): string {
    const log = this.logs.get(cardId);
    if (!log) return '';
    if (log.text !== null || chars > IN_MEMORY_LOG_CAP) return this.get(cardId).slice(-chars);
    let count = 0;
    let first = log.pieces.length;
    while (first > 0 && count < chars) {
      first -= 1;
      count += log.pieces[first]!.length;
    }
    if (count < chars && log.appended > log.held) return this.get(cardId).slice(-chars);
    return log.pieces.slice(first).join('').slice(-chars);
  }

  getPersistableTail(cardId: string): string {
    return truncateLog(this.get(cardId), PERSISTED_LOG_CAP);
  }

  getIdleMs(cardId: string, now: number): number | undefined {
    const last = this.lastOutputAt.get(cardId);
    return last === undefined ? undefined : Math.max(0, now - last);
  }

  // Calls `listener` after each change of the card's log; returns the function that stops it.
  subscribe(cardId: string, listener: Listener): () => void {
    const cardListeners = this.listeners.get(cardId) ?? new Set<Listener>();
    this.listeners.set(cardId, cardListeners);
    cardListeners.add(listener);
    return () => {
      cardListeners.delete(listener);
      if (cardListeners.size === 0 && this.listeners.get(cardId) === cardListeners) this.listeners.delete(cardId);
    };
  }

  private notify(cardId: string): void {
    const cardListeners = this.listeners.get(cardId);
    if (cardListeners) for (const listener of [...cardListeners]) listener();
  }
}

// What a card's output view shows: the live text when there is one, else the stored tail. With
// `chars`, only the live text's last that many characters (a tile shows no more).
export function cardOutput(store: AgentLogStore, cardId: string, persistedLog: string, chars?: number): string {
  if (!store.has(cardId)) return persistedLog;
  return chars === undefined ? store.get(cardId) : store.tail(cardId, chars);
}

export const agentLogStore = new AgentLogStore();

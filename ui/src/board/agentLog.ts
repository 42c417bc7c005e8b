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

// truncateLog(log + text, cap) without joining a long log to a text that pushes it out anyway.
export function appendCapped(log: string, text: string, cap: number): string {
  if (text.length >= cap && log.length + text.length > cap) return `${TRUNCATION_MARKER}\n${text.slice(text.length - cap)}`;
  return truncateLog(log + text, cap);
}

type Listener = () => void;

export class AgentLogStore {
  private readonly logs = new Map<string, string>();
  private readonly lastOutputAt = new Map<string, number>();
  private readonly listeners = new Map<string, Set<Listener>>();

  constructor(private readonly clock: () => number = Date.now) {}

  append(cardId: string, text: string): void {
    this.logs.set(cardId, appendCapped(this.logs.get(cardId) ?? '', text, IN_MEMORY_LOG_CAP));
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

  get(cardId: string): string {
    return this.logs.get(cardId) ?? '';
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

// What a card's output view shows: the live text when there is one, else the stored tail.
export function cardOutput(store: AgentLogStore, cardId: string, persistedLog: string): string {
  return store.has(cardId) ? store.get(cardId) : persistedLog;
}

export const agentLogStore = new AgentLogStore();

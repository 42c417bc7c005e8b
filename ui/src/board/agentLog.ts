// Live agent output, kept apart from the board so a busy agent never rewrites the board store.
// Each card's text is capped; the board only receives the persistable tail when a run ends.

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

export class AgentLogStore {
  private readonly logs = new Map<string, string>();
  private readonly lastOutputAt = new Map<string, number>();
  private readonly listeners = new Set<Listener>();

  constructor(private readonly clock: () => number = Date.now) {}

  append(cardId: string, text: string): void {
    const combined = (this.logs.get(cardId) ?? '') + text;
    this.logs.set(cardId, truncateLog(combined, IN_MEMORY_LOG_CAP));
    this.lastOutputAt.set(cardId, this.clock());
    this.notify();
  }

  clear(cardId: string): void {
    const hadLog = this.logs.delete(cardId);
    const hadTime = this.lastOutputAt.delete(cardId);
    if (hadLog || hadTime) this.notify();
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

  // Returns the function that stops listening.
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

// What a card's output view shows: the live text when there is one, else the stored tail.
export function cardOutput(store: AgentLogStore, cardId: string, persistedLog: string): string {
  return store.has(cardId) ? store.get(cardId) : persistedLog;
}

export const agentLogStore = new AgentLogStore();

// Agent output on its way to the log store. Output is gathered per card and handed on in one
// append per card per batch, so a chatty agent changes its card's log at most ten times a second
// and a flood never re-renders the board per chunk.
import type { AgentOutput } from '../bridge/commands';

// Output is gathered this long before it touches the log store.
export const OUTPUT_BATCH_MS = 100;
// Beyond this much pending text per card the oldest part is dropped at once: the log store would
// cut it anyway, and a flood must not grow the pending buffer without bound.
const PENDING_TEXT_CAP = 96000;

// `deliver` receives each card's gathered text, in the order the cards first sent output.
export function createOutputBatcher(deliver: (cardId: string, text: string) => void) {
  let pending = new Map<string, { chunks: string[]; length: number }>();
  let flushTimer: ReturnType<typeof setTimeout> | null = null;

  function receive(payload: AgentOutput): void {
    const entry = pending.get(payload.card_id) ?? { chunks: [], length: 0 };
    entry.chunks.push(payload.line);
    entry.length += payload.line.length;
    if (entry.length > 2 * PENDING_TEXT_CAP) {
      const kept = entry.chunks.join('').slice(-PENDING_TEXT_CAP);
      entry.chunks = [kept];
      entry.length = kept.length;
    }
    pending.set(payload.card_id, entry);
    if (flushTimer === null) flushTimer = setTimeout(flush, OUTPUT_BATCH_MS);
  }

  // Hands everything pending on now: before a run's end is applied, and when the listeners go.
  function flush(): void {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
    const batch = pending;
    pending = new Map();
    for (const [cardId, entry] of batch) deliver(cardId, entry.chunks.join(''));
  }

  return { receive, flush };
}

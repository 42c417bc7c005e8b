// Which cards' agents are waiting for input. The engine that watches agent output sets it; the
// sidebar, the shortcuts and the board read it. Not persisted: no agent waits across a restart.
import { createStore, useStore } from 'zustand';

export const attentionStore = createStore<{ waitingCardIds: ReadonlySet<string> }>(() => ({
  waitingCardIds: new Set<string>(),
}));

export function setWaitingForInput(cardId: string, waiting: boolean): void {
  const current = attentionStore.getState().waitingCardIds;
  if (current.has(cardId) === waiting) return;
  const next = new Set(current);
  if (waiting) next.add(cardId);
  else next.delete(cardId);
  attentionStore.setState({ waitingCardIds: next });
}

export function useWaitingCardIds(): ReadonlySet<string> {
  return useStore(attentionStore, (state) => state.waitingCardIds);
}
